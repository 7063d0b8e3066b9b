#pragma once

#include "storage/secret_store.h"

namespace kestrim {

// SecretStore on the platform credential store through QtKeychain (Secret Service on Linux,
// Credential Manager on Windows, Keychain on macOS), under one fixed service name.
//
// QtKeychain runs its jobs one at a time in the order they were started, on the thread's event
// loop, so operations complete in issue order. A refused operation (see write(), and below)
// fails at once, without waiting for earlier ones.
//
// Construction touches neither D-Bus nor the event loop: a store may be created before the
// application object exists; its operations finish once the loop (or QCoro::waitFor) runs.
// Without a session bus or Secret Service every operation fails within milliseconds.
//
// On Linux the Secret Service replies arrive through GLib's main context, so operations issued
// on a thread whose event dispatcher is not Qt's GLib one (QT_NO_GLIB=1) are refused as Failed.
// A keyring that asks the user to unlock it keeps its operations (and those after them) pending
// until the user answers.
class KeychainStore final : public SecretStore {
public:
    KeychainStore() = default;

    static QString serviceName();

    QCoro::Task<StoreReply> read(QString key) override;
    // Refuses (Failed) a value holding a line break or a NUL character: a raw newline in an
    // unencrypted GNOME keyring corrupts the whole keyring file, and a NUL would cut the value.
    QCoro::Task<StoreReply> write(QString key, QString value) override;
    QCoro::Task<StoreReply> remove(QString key) override;
};

} // namespace kestrim
