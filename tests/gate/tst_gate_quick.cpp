#include "fake_verification.h"
#include "l10n/app_localizations_en.h"
#include "platform/polkit_verification.h"
#include "platform/session_lock_watcher.h"
#include "storage/memory_store.h"
#include "tests/platform/fake_activity_clock.h"
#include "tests/ui/ui_test_support.h"
#include "ui/home_screen.h"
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
    // What locks an open gate again: a monitor on a clock the test moves, and the session.
    platformtest::FakeActivityClock* clock = new platformtest::FakeActivityClock;
    kestrim::ActivityMonitor activity{std::unique_ptr<kestrim::ActivityClock>(clock)};
    kestrim::SessionLockWatcher sessionLock;

    Q_INVOKABLE void useNoAuthority() { kestrim::Services::instance().verification = &polkit; }
    Q_INVOKABLE void usePrompt() {
        fake.requests.clear();
        fake.outcomes.clear();
        kestrim::Services::instance().verification = &fake;
    }
    // A device that asks, and where the user verifies every time.
    Q_INVOKABLE void usePromptThatVerifies() {
        usePrompt();
        fake.outcomes = QList<gatetest::VerificationReply<gatetest::VerificationOutcome>>(
            16, gatetest::VerificationReply<gatetest::VerificationOutcome>::success(
                    gatetest::VerificationOutcome::Verified));
    }
    Q_INVOKABLE int prompts() const { return int(fake.requests.size()); }

    Q_INVOKABLE void lockSession() { emit sessionLock.sessionLocked(); }
    Q_INVOKABLE void idleFor(int minutes) { clock->advance(std::chrono::minutes(minutes)); }

    // A stored vault of two accounts, and how often it was read.
    Q_INVOKABLE void storeVault() {
        store = kestrim::MemoryStore();
        store.setValue(
            QStringLiteral("local_vault"),
            QStringLiteral(
                R"([{"name":"Alpha","username":"a@example.com","issuer":"","secret":"GEZDGNBVGY3TQOJQ"},)"
                R"({"name":"Bravo","issuer":"","secret":"JBSWY3DPEHPK3PXP"}])"));
    }
    // Whether the home screen's controller is among `root`'s descendants, where the app looks
    // for its writes in flight when the window closes.
    Q_INVOKABLE bool holdsHomeController(QObject* root) const {
        return root && root->findChild<kestrim::HomeScreen*>() != nullptr;
    }
    Q_INVOKABLE int vaultReads() const {
        return int(store.journal().count(QStringLiteral("read local_vault")));
    }
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        m_support = std::make_unique<TestSupport>();
        uitest::setUpQuickTestEngine(*engine, *m_support);
        kestrim::Services::instance().activity = &m_support->activity;
        kestrim::Services::instance().sessionLock = &m_support->sessionLock;
    }
    void cleanupTestCase() { kestrim::Services::instance() = {}; }

private:
    std::unique_ptr<TestSupport> m_support;
};

QUICK_TEST_MAIN_WITH_SETUP(gate, Setup)
#include "tst_gate_quick.moc"
