#include "fake_verification.h"
#include "l10n/app_localizations_en.h"
#include "storage/memory_store.h"
#include "tests/ui/ui_test_support.h"
#include "ui/logo_cache.h"
#include "ui/polkit_verification.h"
#include "ui/service_icons.h"
#include "ui/services.h"

#include <QDBusConnection>
#include <QQmlContext>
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
        engine->addImportPath(QStringLiteral("qrc:/"));
        m_support = std::make_unique<TestSupport>();
        auto& services = kestrim::Services::instance();
        services.store = &m_support->store;
        services.preferences = &m_support->preferences;
        services.texts = &m_support->texts;
        // Logo requests go to a closed loopback port and fail at once: letter badges only.
        kestrim::ServiceIconSettings logos;
        logos.brandIconBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9/"));
        logos.faviconBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9/s2/favicons"));
        kestrim::installLogoProvider(*engine, logos);
        engine->rootContext()->setContextProperty(QStringLiteral("TestSupport"), m_support.get());
    }
    void cleanupTestCase() { kestrim::Services::instance() = {}; }

private:
    std::unique_ptr<TestSupport> m_support;
};

QUICK_TEST_MAIN_WITH_SETUP(gate, Setup)
#include "tst_gate_quick.moc"
