#pragma once

#include "platform/session_lock_watcher.h"

#include <QDBusConnection>
#include <QString>
#include <qcoro/qcorotask.h>

namespace kestrim {

// The session's lock on a Linux desktop, from the D-Bus signals desktops send:
// - on the session bus, the screen saver's ActiveChanged(true) (org.freedesktop.ScreenSaver, as
//   KDE, Xfce and others send it, and org.gnome.ScreenSaver);
// - on the system bus, logind's Lock signal for this session (the session object of
//   `sessionId`, XDG_SESSION_ID in the app, or, without one, the session of this process).
// A bus that is not there, or a logind that does not know the session, only means fewer
// signals (the log says so).
class DBusSessionLockWatcher final : public SessionLockWatcher {
    Q_OBJECT

public:
    DBusSessionLockWatcher(QDBusConnection sessionBus, QDBusConnection systemBus, QString sessionId,
                           QObject* parent = nullptr);

    // The logind session object whose Lock signal is followed; empty until it is known.
    QString logindSessionPath() const { return m_sessionPath; }

signals:
    // The logind session has been looked up (found or not).
    void logindSessionResolved();

private slots:
    void screenSaverActiveChanged(bool active);
    void logindLock();

private:
    QCoro::Task<> followLogindSession();

    QDBusConnection m_sessionBus;
    QDBusConnection m_systemBus;
    QString m_sessionId;
    QString m_sessionPath;
};

} // namespace kestrim
