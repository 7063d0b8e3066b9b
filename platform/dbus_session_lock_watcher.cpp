/*
 * Turns lock signals from D-Bus into sessionLocked. The constructor subscribes to the screen
 * savers on the session bus directly, then queues a coroutine that asks logind for the session's
 * object path and subscribes to its Lock signal on the system bus. The two routes are independent,
 * so one can work without the other. Nothing merges their signals, so a single lock may be
 * reported more than once and receivers have to tolerate that.
 */
#include "platform/dbus_session_lock_watcher.h"

#include "platform/platform_log.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QPointer>
#include <qcoro/qcorodbus.h>

namespace kestrim {

namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLogindSession = QStringLiteral("org.freedesktop.login1.Session");

// One screen saver to follow: the bus name that sends the signal and the interface it belongs to.
struct ScreenSaver {
    QString service;
    QString interface;
};

// The path is left open: KDE sends from /ScreenSaver and /org/freedesktop/ScreenSaver alike.
const ScreenSaver kScreenSavers[] = {
    {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver")},
    {QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver")},
};

} // namespace

DBusSessionLockWatcher::DBusSessionLockWatcher(QDBusConnection sessionBus,
                                               QDBusConnection systemBus, QString sessionId,
                                               QObject* parent)
    : SessionLockWatcher(parent)
    , m_sessionBus(std::move(sessionBus))
    , m_systemBus(std::move(systemBus))
    , m_sessionId(std::move(sessionId)) {
    if (m_sessionBus.isConnected()) {
        for (const ScreenSaver& saver : kScreenSavers) {
            // A failed subscription is only logged, so the loop still tries the other screen
            // saver.
            if (!m_sessionBus.connect(saver.service, QString(), saver.interface,
                                      QStringLiteral("ActiveChanged"), this,
                                      SLOT(screenSaverActiveChanged(bool))))
                qCWarning(lcPlatform) << "Cannot follow" << saver.service << "on the session bus";
        }
    } else {
        qCInfo(lcPlatform) << "No session bus: the screen locker's signal is not followed";
    }
    // From the event loop, so that logindSessionResolved never comes from inside the constructor
    // (a reply already there lets the lookup finish at once), where nobody can have connected.
    QMetaObject::invokeMethod(
        this, [this] { followLogindSession(); }, Qt::QueuedConnection);
}

QCoro::Task<> DBusSessionLockWatcher::followLogindSession() {
    // The coroutine can outlive the watcher while it waits for logind. This guarded pointer turns
    // null on destruction and is checked after the wait, before any member is touched.
    QPointer<DBusSessionLockWatcher> self(this);
    if (!m_systemBus.isConnected()) {
        qCInfo(lcPlatform) << "No system bus: logind's lock signal is not followed";
        emit logindSessionResolved();
        co_return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        kLogindService, kLogindPath, kLogindManager,
        m_sessionId.isEmpty() ? QStringLiteral("GetSessionByPID") : QStringLiteral("GetSession"));
    // The argument types must match logind's signatures: GetSessionByPID takes an unsigned 32-bit
    // number, hence the cast from Qt's 64-bit pid, and GetSession takes a string.
    if (m_sessionId.isEmpty())
        call << quint32(QCoreApplication::applicationPid());
    else
        call << m_sessionId;
    const QDBusMessage reply = co_await m_systemBus.asyncCall(call);
    if (!self)
        co_return;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCInfo(lcPlatform).noquote() << "logind does not know this session; its lock signal is "
                                        "not followed:"
                                     << reply.errorName();
        emit logindSessionResolved();
        co_return;
    }
    // A reply argument of another type converts to an empty path, which the next check treats like
    // a failed subscription.
    const QString path = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    if (path.isEmpty() || !m_systemBus.connect(kLogindService, path, kLogindSession,
                                               QStringLiteral("Lock"), this, SLOT(logindLock()))) {
        qCWarning(lcPlatform) << "Cannot follow logind's lock signal";
        emit logindSessionResolved();
        co_return;
    }
    // Stored only once the subscription stands, and before the signal, so a slot of
    // logindSessionResolved can already read it.
    m_sessionPath = path;
    emit logindSessionResolved();
}

// ActiveChanged(false) means the screen saver ended, which is not a lock, so it is dropped.
void DBusSessionLockWatcher::screenSaverActiveChanged(bool active) {
    if (!active)
        return;
    qCInfo(lcPlatform) << "The screen locker became active";
    emit sessionLocked();
}

void DBusSessionLockWatcher::logindLock() {
    qCInfo(lcPlatform) << "logind locked the session";
    emit sessionLocked();
}

} // namespace kestrim
