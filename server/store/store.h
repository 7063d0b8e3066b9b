#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrim::sync {

// A database fault (connection lost, disk full, constraint the caller did not expect). The
// service answers it with `server_error`; the message never holds a bound value.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What an end-to-end account keeps so that its devices can derive their keys, and the hash that
// checks their proof. The service sees neither the password nor the keys.
struct KeyRecord {
    std::string proofHash; // lower-case hex SHA-256 of the proof
    std::string salt;      // Base64 of the Argon2id salt, as the app sent it
    std::int64_t memoryKib = 0;
    std::int64_t iterations = 0;
    std::int64_t parallelism = 0;
    std::string wrappedKey; // Base64 of the wrapped vault key, as the app sent it

    bool operator==(const KeyRecord&) const = default;
};

struct AccountRecord {
    std::int64_t id = 0;
    std::string email; // as registered (trimmed)
    // The old protocol's Argon2id hash of the password; empty once the account is end-to-end.
    std::string passwordHash;
    bool verified = false;
    // Set for an end-to-end account: its requests carry a proof, never the password.
    std::optional<KeyRecord> keys;
};

struct StoredVault {
    std::optional<std::string> vault; // nullopt: never stored (or cleared by a reset)
    std::optional<std::string> iv;
    // Counts every change of the stored vault (writes, and the clearing by a password reset),
    // so a writer can ask to replace only the vault it has read. 0 until the first change.
    std::int64_t version = 0;
};

// How a vault write ended.
struct VaultWrite {
    enum class Status {
        Stored,   // `version` is the new one
        Conflict, // the stored version was not the expected one: `version` is the stored one
        Gone,     // no such account
    };
    Status status = Status::Gone;
    std::int64_t version = 0;
    explicit operator bool() const { return status == Status::Stored; }
};

enum class TokenKind { Verify = 1, Reset = 2 };

// A fixed-window request counter after counting one more request.
struct RateWindow {
    std::int64_t hits = 0;
    std::int64_t windowStart = 0;
};

// One password check counted before it runs.
struct PasswordAttempt {
    std::int64_t attempts = 0;    // in the window, this one included
    std::int64_t lockedUntil = 0; // > now: locked (set by this attempt or an earlier one)
};

// How long a client address that signed in to an account stays known to it.
inline constexpr std::int64_t kKnownClientSeconds = 30 * 24 * 3600;

struct AccountSummary {
    std::string email;
    bool verified = false;
    bool hasVault = false;
    std::int64_t createdAt = 0;
    std::int64_t vaultUpdatedAt = 0; // 0: never
};

struct StoreCounts {
    std::int64_t accounts = 0;
    std::int64_t verified = 0;
    std::int64_t vaults = 0;
    std::int64_t lockedAddresses = 0; // (account, client address) pairs locked right now
};

// Everything the service keeps. All state that limits clients (failures, locks, request
// counters) lives here too, so that several instances on one database enforce the same limits.
// Accounts are found by their e-mail key (the address trimmed and with ASCII letters in lower
// case). Times are Unix seconds. Every operation is one transaction; all are thread-safe.
class Store {
public:
    virtual ~Store() = default;

    // "sqlite" or "postgresql".
    virtual std::string backend() const = 0;
    // Creates or upgrades the schema to the newest version; returns that version.
    virtual int migrate() = 0;
    // A trivial query, for the health check.
    virtual bool ping() = 0;

    virtual std::optional<AccountRecord> findAccount(const std::string& emailKey) = 0;
    // Where an account's credentials are set (sign-up, change, reset), `keys` makes it an
    // end-to-end account (then `passwordHash` is empty) and their absence an old-protocol one.

    // A new unverified account, or nullopt when the key is taken.
    virtual std::optional<std::int64_t>
    createAccount(const std::string& emailKey, const std::string& email,
                  const std::string& passwordHash, std::int64_t now,
                  const std::optional<KeyRecord>& keys = std::nullopt) = 0;
    // Sets the credentials of an account that is still unverified (a repeated sign-up); false
    // when the account is verified (or gone) by now.
    virtual bool replaceUnverifiedPassword(std::int64_t id, const std::string& passwordHash,
                                           const std::optional<KeyRecord>& keys = std::nullopt) = 0;
    // The same password under new hash parameters.
    virtual void updatePasswordHash(std::int64_t id, const std::string& passwordHash) = 0;
    // New credentials: they replace the old ones and every reset token of the account dies with
    // them.
    virtual bool changePassword(std::int64_t id, const std::string& passwordHash,
                                const std::optional<KeyRecord>& keys = std::nullopt) = 0;
    // Makes an old-protocol account end-to-end in one transaction: the password hash goes, the
    // keys come, and the vault (re-sealed by the app; nullopt: none) replaces the stored one,
    // with `expectedVersion` as for storeVault. Gone when the account is missing or already
    // end-to-end.
    virtual VaultWrite upgradeAccount(std::int64_t id, const KeyRecord& keys,
                                      const std::optional<std::string>& vault,
                                      const std::optional<std::string>& iv, std::int64_t now,
                                      std::optional<std::int64_t> expectedVersion) = 0;
    // A secret of this installation by name: the stored one, or `candidate` when none was
    // stored yet (stored then, so every instance on the database gets the same one).
    virtual std::string installationSecret(const std::string& name,
                                           const std::string& candidate) = 0;

    virtual StoredVault loadVault(std::int64_t id) = 0;
    // Replaces vault and IV together (one statement) and counts the version up, or nothing when
    // the account is gone. With `expectedVersion`, only while the stored vault is at that
    // version: of two writers that read the same version, one stores and the other gets
    // Conflict.
    virtual VaultWrite storeVault(std::int64_t id, const std::string& vault, const std::string& iv,
                                  std::int64_t now,
                                  std::optional<std::int64_t> expectedVersion = std::nullopt) = 0;
    virtual bool deleteAccount(std::int64_t id) = 0;

    // Stores a token's hash; earlier tokens of that kind for the account are dropped.
    virtual void replaceToken(std::int64_t accountId, TokenKind kind, const std::string& tokenHash,
                              std::int64_t expiresAt) = 0;
    // Consumes an unexpired verification token and marks its account verified.
    virtual bool verifyWithToken(const std::string& tokenHash, std::int64_t now) = 0;
    // Whether an unexpired reset token with this hash belongs to the account.
    virtual bool hasResetToken(std::int64_t accountId, const std::string& tokenHash,
                               std::int64_t now) = 0;
    // Consumes the reset token and, in the same transaction, sets the new credentials, marks
    // the account verified (the mail reached its owner), clears the stored vault (it was
    // encrypted under the old password), drops every other reset token and the account's
    // failure counts. False (and nothing changed) when the token is not valid for the account.
    virtual bool resetPassword(std::int64_t accountId, const std::string& emailKey,
                               const std::string& tokenHash, const std::string& passwordHash,
                               std::int64_t now,
                               const std::optional<KeyRecord>& keys = std::nullopt) = 0;

    // Failed password checks per (e-mail key, client address): nullopt when none is on record,
    // else the time the lock ends (in the past or 0 when not locked).
    virtual std::optional<std::int64_t> lockedUntil(const std::string& emailKey,
                                                    const std::string& client) = 0;
    // Counts one failure in a window of `windowSeconds`; returns the failures in the window.
    virtual std::int64_t recordFailure(const std::string& emailKey, const std::string& client,
                                       std::int64_t now, std::int64_t windowSeconds) = 0;
    virtual void lock(const std::string& emailKey, const std::string& client,
                      std::int64_t until) = 0;
    virtual void clearFailures(const std::string& emailKey, const std::string& client) = 0;
    // Counts a password check before it runs and, in the same statement, locks the pair for
    // `lockSeconds` once `limit` checks fall in one window of `windowSeconds`; while locked,
    // attempts go on counting past `limit`. So of any number of concurrent checks at most
    // `limit` find `attempts <= limit`. A lapsed lock or window starts afresh.
    virtual PasswordAttempt countAttempt(const std::string& emailKey, const std::string& client,
                                         std::int64_t now, std::int64_t windowSeconds,
                                         std::int64_t limit, std::int64_t lockSeconds) = 0;
    // Client addresses that signed in to an account: when it last happened, or nullopt.
    virtual std::optional<std::int64_t> knownClientSince(const std::string& emailKey,
                                                         const std::string& client) = 0;
    virtual void rememberClient(const std::string& emailKey, const std::string& client,
                                std::int64_t now) = 0;

    // Counts one request of `client` in `bucket`'s fixed window.
    virtual RateWindow countRequest(const std::string& client, const std::string& bucket,
                                    std::int64_t now, std::int64_t windowSeconds) = 0;

    // Drops expired tokens, lapsed locks, old request counters and client addresses not seen
    // for kKnownClientSeconds.
    virtual void purge(std::int64_t now, std::int64_t oldestWindowStart) = 0;

    // Operator commands.
    virtual std::vector<AccountSummary> listAccounts() = 0;
    virtual bool setVerified(const std::string& emailKey) = 0;
    virtual std::int64_t unlock(const std::string& emailKey) = 0; // lock rows removed
    virtual bool deleteAccountByKey(const std::string& emailKey) = 0;
    virtual StoreCounts counts(std::int64_t now) = 0;
    // A consistent copy of the whole database in the new file `file` (owner-only), taken while
    // the service may be writing. SQLite only; throws StoreError otherwise, or when the file
    // exists or cannot be written.
    virtual void backup(const std::string& file) = 0;
};

// Opens the store named by `databaseUrl`: empty or "sqlite:<path>" for SQLite (empty: the file
// kestrim-sync.db in `dataDir`), "postgresql://…" or "postgres://…" for PostgreSQL (a libpq
// connection URI). Throws StoreError when the URL is unusable or the database unreachable.
std::unique_ptr<Store> openStore(const std::string& databaseUrl, const std::string& dataDir);

// The e-mail key: trimmed, ASCII letters in lower case (other letters are kept as sent).
std::string emailKey(const std::string& email);

} // namespace kestrim::sync
