#include "cloud/api_client.h"
#include "fake_verification.h"
#include "l10n/app_localizations_en.h"
#include "platform/polkit_verification.h"
#include "platform/session_lock_watcher.h"
#include "storage/memory_store.h"
#include "tests/platform/fake_activity_clock.h"
#include "tests/ui/ui_test_support.h"
#include "ui/home_screen.h"
#include "ui/incoming_links.h"
#include "ui/screen_factory.h"

#include <QAccessible>
#include <QClipboard>
#include <QDBusConnection>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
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
    // A cloud endpoint nobody answers: enough for the cloud account page to open.
    kestrim::ApiClient api{[] {
        kestrim::CloudSettings settings;
        settings.apiUrl = QUrl(QStringLiteral("https://127.0.0.1:9/api"));
        return settings;
    }()};

    // Where the next gate takes its services from; set once the engine is there.
    kestrim::ScreenFactory* screens = nullptr;

    Q_INVOKABLE void useNoAuthority() { screens->services().verification = &polkit; }
    Q_INVOKABLE void usePrompt() {
        fake.requests.clear();
        fake.outcomes.clear();
        screens->services().verification = &fake;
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

    // What reaches the window from outside.
    Q_INVOKABLE void setClipboard(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
    }
    // A second start handing a link over to this one.
    Q_INVOKABLE void handOver(const QString& link) {
        kestrim::IncomingLinks::instance().add({link});
    }
    Q_INVOKABLE int waitingLinks() const {
        return kestrim::IncomingLinks::instance().isEmpty() ? 0 : 1;
    }
    // A call queued behind whatever the last input queued: once it has run, so has that work.
    Q_INVOKABLE void queueMarker() {
        QMetaObject::invokeMethod(
            this, [this] { ++markers; }, Qt::QueuedConnection);
    }
    Q_INVOKABLE int markersRun() const { return markers; }
    int markers = 0;
    Q_INVOKABLE void dropWaitingLinks() { kestrim::IncomingLinks::instance().take(); }
    // A file holding `text` dragged from a file manager and dropped in the middle of the window.
    Q_INVOKABLE bool dropFile(QQuickItem* over, const QString& text) {
        QFile file(files.filePath(QStringLiteral("dropped.txt")));
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
            return false;
        file.close();
        QQuickWindow* window = over->window();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file.fileName())});
        const QPoint at(window->width() / 2, window->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &drop);
        return true;
    }
    // A screen reader pressing `item` (one it found earlier in the tree).
    Q_INVOKABLE void pressAccessibly(QQuickItem* item) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(item);
        if (node && node->actionInterface())
            node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    // What a screen reader finds in the window: the role, name and description of every node,
    // walked from the window down.
    Q_INVOKABLE QStringList accessibleTree(QQuickItem* inWindow) const {
        QStringList found;
        walk(QAccessible::queryAccessibleInterface(inWindow->window()), found, 0);
        return found;
    }

private:
    static void walk(QAccessibleInterface* node, QStringList& found, int depth) {
        if (!node || depth > 60)
            return;
        found << QStringLiteral("%1|%2|%3")
                     .arg(int(node->role()))
                     .arg(node->text(QAccessible::Name), node->text(QAccessible::Description));
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i), found, depth + 1);
    }
    QTemporaryDir files;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        m_support = std::make_unique<TestSupport>();
        kestrim::ScreenFactory& screens = uitest::setUpQuickTestEngine(*engine, *m_support);
        screens.services().activity = &m_support->activity;
        screens.services().sessionLock = &m_support->sessionLock;
        screens.services().api = &m_support->api;
        m_support->screens = &screens;
    }

private:
    std::unique_ptr<TestSupport> m_support;
};

QUICK_TEST_MAIN_WITH_SETUP(gate, Setup)
#include "tst_gate_quick.moc"
