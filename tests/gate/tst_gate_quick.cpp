#include "fake_verification.h"
#include "l10n/app_localizations_en.h"
#include "platform/polkit_verification.h"
#include "storage/memory_store.h"
#include "tests/ui/ui_test_support.h"
#include "ui/services.h"

#include <QDBusConnection>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>
#include <memory>

Q_IMPORT_QML_PLUGIN(Kestrim_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrim_UiPlugin)

// What the QML tests choose and see outside the gate: which verification service the next gate
// gets, and what that service was asked.
class TestSupport : public QObject {
    Q_OBJECT
public:
    TestSupport()
        : absentBus(QDBusConnection::connectToBus(
              QStringLiteral("unix:path=/nonexistent/kestrim-test-bus"), QStringLiteral("absent")))
        , polkit(absentBus) {}

    kestrim::MemoryStore store;
    uitest::MemoryPreferences preferences;
    kestrim::AppLocalizationsEn texts;
    QDBusConnection absentBus;
    kestrim::PolkitVerification polkit; // as on a machine without a polkit authority
    gatetest::FakeVerification fake;    // a device that asks, and whose prompt is cancelled

    Q_INVOKABLE void useNoAuthority() { kestrim::Services::instance().verification = &polkit; }
    Q_INVOKABLE void usePrompt() {
        fake.requests.clear();
        kestrim::Services::instance().verification = &fake;
    }
    Q_INVOKABLE int prompts() const { return int(fake.requests.size()); }
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        m_support = std::make_unique<TestSupport>();
        uitest::setUpQuickTestEngine(*engine, *m_support);
    }
    void cleanupTestCase() { kestrim::Services::instance() = {}; }

private:
    std::unique_ptr<TestSupport> m_support;
};

QUICK_TEST_MAIN_WITH_SETUP(gate, Setup)
#include "tst_gate_quick.moc"
