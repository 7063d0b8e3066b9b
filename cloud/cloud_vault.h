#pragma once

#include "core/vault.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace kestrim {

// The vault a fetch reply carries, opened with the session's password.
struct FetchedVault {
    enum class Status {
        Absent,     // the service stores no vault (null, missing or empty)
        Opened,     // `vault` holds it
        Unreadable, // there is one, but not a vault sealed with this password: `problem` says why
    };
    Status status = Status::Absent;
    std::optional<Vault> vault;
    QString problem; // for the log, in English
    // The stored vault's version, when the service counts them.
    std::optional<qint64> version;
};

class VaultCipher;

// Decodes, decrypts and parses the `vault` and `iv` members of a fetch reply: with the key
// derived from the password (the old protocol), or with the cipher of the vault key (an
// end-to-end account's `fetch_v2`). Never throws.
FetchedVault openFetchedVault(const QString& password, const QJsonObject& reply);
FetchedVault openFetchedVault(const VaultCipher& cipher, const QJsonObject& reply);

} // namespace kestrim
