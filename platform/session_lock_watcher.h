#pragma once

#include <QObject>

namespace kestrim {

// Tells when the user's desktop session locks (screen locker, or the login manager locking the
// session). Each system implements it with its own signals; the base alone never fires.
class SessionLockWatcher : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void sessionLocked();
};

} // namespace kestrim
