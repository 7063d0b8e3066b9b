// The desktop session's lock signals, sent by stand-ins for the screen locker and logind on a
// private bus.
#include "platform/dbus_session_lock_watcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <utility>

using kestrim::DBusSessionLockWatcher;

namespace {

const QString kOurSession = QStringLiteral("/org/freedesktop/login1/session/_34");
const QString kOtherSession = QStringLiteral("/org/freedesktop/login1/session/_35");

} // namespace

// logind's manager as far as the watcher asks it: session "4" is ours, and so is this process.
class FakeLogindManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    QStringList calls;

public slots:
    QDBusObjectPath GetSession(const QString& id) {
        calls << QStringLiteral("GetSession ") + id;
        return QDBusObjectPath(id == QStringLiteral("4") ? kOurSession : kOtherSession);
    }
    QDBusObjectPath GetSessionByPID(uint pid) {
        calls << QStringLiteral("GetSessionByPID");
        return QDBusObjectPath(pid == uint(QCoreApplication::applicationPid()) ? kOurSession
                                                                               : kOtherSession);
    }
};

class TestSessionLockWatcher : public QObject {
    Q_OBJECT

    QProcess m_busDaemon;
    QString m_address;
    int m_run = 0;

    QStringList m_connections;

    // A connection of its own to the private bus, closed after the test function.
    QDBusConnection connect(const QString& role) {
        const QString name = role + QString::number(m_run);
        m_connections << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

    static void emitSignal(QDBusConnection& bus, const QString& path, const QString& interface,
                           const QString& name, const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(arguments);
        QVERIFY(bus.send(message));
    }

    // One round trip on `bus`: every match rule it asked for before is in place at the daemon.
    static void settle(QDBusConnection& bus) {
        QVERIFY(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")));
    }

private slots:
    void initTestCase() {
        m_busDaemon.start(QStringLiteral("dbus-daemon"),
                          {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
        QVERIFY(m_busDaemon.waitForStarted());
        QVERIFY(m_busDaemon.waitForReadyRead(10000));
        m_address = QString::fromUtf8(m_busDaemon.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
    }

    void init() { ++m_run; }

    // Closing the stand-ins' connections frees their names for the next test.
    void cleanup() {
        for (const QString& name : std::exchange(m_connections, {}))
            QDBusConnection::disconnectFromBus(name);
    }

    void cleanupTestCase() {
        m_busDaemon.terminate();
        m_busDaemon.waitForFinished(5000);
    }

    void screenLockerSignals_data() {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("locks");
        const QString freedesktop = QStringLiteral("org.freedesktop.ScreenSaver");
        const QString gnome = QStringLiteral("org.gnome.ScreenSaver");
        QTest::newRow("freedesktop, active")
            << freedesktop << QStringLiteral("/org/freedesktop/ScreenSaver") << true << 1;
        QTest::newRow("freedesktop on /ScreenSaver (KDE)")
            << freedesktop << QStringLiteral("/ScreenSaver") << true << 1;
        QTest::newRow("freedesktop, inactive")
            << freedesktop << QStringLiteral("/org/freedesktop/ScreenSaver") << false << 0;
        QTest::newRow("GNOME, active")
            << gnome << QStringLiteral("/org/gnome/ScreenSaver") << true << 1;
        QTest::newRow("GNOME, inactive")
            << gnome << QStringLiteral("/org/gnome/ScreenSaver") << false << 0;
    }

    void screenLockerSignals() {
        QFETCH(QString, service);
        QFETCH(QString, path);
        QFETCH(bool, active);
        QFETCH(int, locks);
        // The stand-in owns its name before the watcher starts, as the desktop's services do.
        QDBusConnection peer = connect(QStringLiteral("peer"));
        QVERIFY(peer.registerService(service));
        QDBusConnection session = connect(QStringLiteral("session"));
        DBusSessionLockWatcher watcher(session, QDBusConnection(QString()), QString());
        QSignalSpy locked(&watcher, &DBusSessionLockWatcher::sessionLocked);
        settle(session);

        emitSignal(peer, path, service, QStringLiteral("ActiveChanged"), {active});
        // A later activation from the same sender arrives after it: count what came before.
        emitSignal(peer, path, service, QStringLiteral("ActiveChanged"), {true});
        QTRY_COMPARE(locked.count(), locks + 1);

        // Another client's signal of the same shape is not the screen locker's. The round trip
        // puts it ahead of the locker's next one.
        QDBusConnection stranger = connect(QStringLiteral("stranger"));
        emitSignal(stranger, path, service, QStringLiteral("ActiveChanged"), {true});
        settle(stranger);
        emitSignal(peer, path, service, QStringLiteral("ActiveChanged"), {true});
        QTRY_COMPARE(locked.count(), locks + 2);
    }

    void logindLockOfThisSession_data() {
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<QString>("lookup");
        QTest::newRow("XDG_SESSION_ID") << QStringLiteral("4") << QStringLiteral("GetSession 4");
        QTest::newRow("no session id: by process")
            << QString() << QStringLiteral("GetSessionByPID");
    }

    void logindLockOfThisSession() {
        QFETCH(QString, sessionId);
        QFETCH(QString, lookup);
        QDBusConnection peer = connect(QStringLiteral("peer"));
        FakeLogindManager logind;
        QVERIFY(peer.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind,
                                    QDBusConnection::ExportAllSlots));
        QVERIFY(peer.registerService(QStringLiteral("org.freedesktop.login1")));
        QDBusConnection system = connect(QStringLiteral("system"));
        DBusSessionLockWatcher watcher(QDBusConnection(QString()), system, sessionId);
        QSignalSpy resolved(&watcher, &DBusSessionLockWatcher::logindSessionResolved);
        QSignalSpy locked(&watcher, &DBusSessionLockWatcher::sessionLocked);
        QVERIFY(resolved.wait());
        QCOMPARE(logind.calls, QStringList{lookup});
        QCOMPARE(watcher.logindSessionPath(), kOurSession);
        settle(system);

        const QString interface = QStringLiteral("org.freedesktop.login1.Session");
        // Another user's session locking is not ours; Unlock is no lock.
        emitSignal(peer, kOtherSession, interface, QStringLiteral("Lock"));
        emitSignal(peer, kOurSession, interface, QStringLiteral("Unlock"));
        emitSignal(peer, kOurSession, interface, QStringLiteral("Lock"));
        QTRY_COMPARE(locked.count(), 1);
        emitSignal(peer, kOurSession, interface, QStringLiteral("Lock"));
        QTRY_COMPARE(locked.count(), 2);
    }

    // No logind on the bus, or no buses at all: the watcher says so and sends nothing.
    void withoutServices() {
        QDBusConnection system = connect(QStringLiteral("system"));
        DBusSessionLockWatcher watcher(QDBusConnection(QString()), system, QStringLiteral("4"));
        QSignalSpy resolved(&watcher, &DBusSessionLockWatcher::logindSessionResolved);
        QVERIFY(resolved.wait());
        QVERIFY(watcher.logindSessionPath().isEmpty());

        DBusSessionLockWatcher noBuses{QDBusConnection(QString()), QDBusConnection(QString()),
                                       QString()};
        QVERIFY(noBuses.logindSessionPath().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSessionLockWatcher)
#include "tst_session_lock_watcher.moc"
