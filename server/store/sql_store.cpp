/*
 * Keeps accounts with their vaults, tokens, lockouts and request counters in an SQL database,
 * through parameterised statements. Database work goes through with(), which borrows an idle
 * connection or opens one, wraps the work in a transaction if asked, and puts the connection back.
 * Threads share the idle list under m_mutex; the records themselves live in the database, so races
 * are settled there, mostly by single statements that check and write at once. migrate() has to
 * run before the other operations, because it creates their tables.
 */
#include "server/store/sql_store.h"

#include <charconv>
#include <type_traits>

namespace kestrim::sync {

// NULL reads as 0, so where the two differ the caller has to look at text() first. An index beyond
// the selected columns throws from at().
std::int64_t SqlRow::integer(std::size_t index) const {
    const auto& value = columns.at(index);
    if (!value)
        return 0;
    std::int64_t out = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), out);
    // The whole text must be the number: for "12a" parsing stops at the "a", short of the end, and
    // is refused. Empty text and values beyond 64 bits set the error code.
    if (error != std::errc() || end != value->data() + value->size())
        throw StoreError("a number column holds something else");
    return out;
}

SqlStore::SqlStore(SqlDialect dialect)
    : m_dialect(std::move(dialect)) {}

SqlStore::~SqlStore() = default;

// Runs work on a connection that no other thread uses meanwhile. The pool has no upper limit and
// grows to the largest number of simultaneous calls. The result is kept in a variable until after
// the commit, so work must return a value; lambdas with nothing to report return the row count of
// their last statement.
template <typename Work> auto SqlStore::with(bool transaction, Work&& work) {
    std::unique_ptr<SqlConnection> connection;
    {
        // Held only while the list changes, never during a statement, so slow queries do not block
        // each other.
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            connection = std::move(m_idle.back());
            m_idle.pop_back();
        }
    }
    // Connecting happens outside the lock too. If it throws, nothing has been borrowed and the
    // error goes straight to the caller.
    if (!connection)
        connection = m_dialect.connect();
    const auto release = [&] {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(connection));
    };
    try {
        if (transaction)
            connection->begin();
        auto result = work(*connection);
        // The result is returned only after this succeeds; a failed commit takes the catch branch
        // like a failed statement.
        if (transaction)
            connection->commit();
        release();
        return result;
    } catch (...) {
        if (transaction) {
            // An error from the rollback is swallowed so that the caller sees the one that caused
            // it.
            try {
                connection->rollback();
            } catch (...) {
            }
        }
        // A broken connection, or one still inside a transaction, is not put back: the unique_ptr
        // closes it, and a later call opens a new one.
        if (connection->healthy())
            release();
        throw;
    }
}

// Brings the schema up to the last migration and returns its version; on a current database it
// changes nothing. All steps share one transaction, so in PostgreSQL a failing migration leaves
// behind neither its tables nor its version row.
int SqlStore::migrate() {
    return with(true, [&](SqlConnection& db) {
        // Has to come before the version is read: two servers starting together could otherwise
        // both find the same version and run the same migrations.
        if (!m_dialect.migrationLock.empty())
            db.query(m_dialect.migrationLock);
        db.executeScript("CREATE TABLE IF NOT EXISTS schema_migrations ("
                         " version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL)");
        const auto rows = db.query("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
        const auto current = rows.empty() ? 0 : rows.front().integer(0);
        const auto newest = std::int64_t(m_dialect.migrations.size());
        // This program does not know what later migrations changed, so it refuses to work on such
        // a schema.
        if (current > newest)
            throw StoreError("the database was made by a newer kestrim-sync (schema version " +
                             std::to_string(current) + ")");
        // With version 2 recorded and four migrations known, this runs entries 2 and 3 and records
        // them as versions 3 and 4.
        for (auto version = current; version < newest; ++version) {
            db.executeScript(m_dialect.migrations[std::size_t(version)]);
            db.execute("INSERT INTO schema_migrations (version, applied_at) VALUES ($1, $2)",
                       {version + 1, std::int64_t(std::time(nullptr))});
        }
        return int(newest);
    });
}

// Makes a full round trip to the server. A StoreError counts as unreachable; other exceptions pass
// through.
bool SqlStore::ping() {
    try {
        return with(false, [](SqlConnection& db) { return !db.query("SELECT 1").empty(); });
    } catch (const StoreError&) {
        return false;
    }
}

namespace {

// The credential columns that every write of credentials sets, from parameter $`first` on:
// the password hash, then the key record's columns (NULL for an old-protocol account).
std::string credentialColumns(int first) {
    // The order must match appendCredentials() value for value. With first = 2 the seven columns
    // take $2 to $8, which leaves $1 for the id and $9 onward for the caller's own values.
    std::string set;
    const char* names[] = {"password_hash",  "proof_hash",      "kdf_salt",   "kdf_memory_kib",
                           "kdf_iterations", "kdf_parallelism", "wrapped_key"};
    for (const char* name : names) {
        if (!set.empty())
            set += ", ";
        set += std::string(name) + " = $" + std::to_string(first++);
    }
    return set;
}

// Appends exactly seven values whether or not there are keys, so the parameters that follow keep
// their numbers.
void appendCredentials(std::vector<SqlValue>& params, const std::string& passwordHash,
                       const std::optional<KeyRecord>& keys) {
    params.emplace_back(passwordHash);
    if (!keys) {
        // One NULL for each of the six key columns. This also clears the key record of an account
        // that had one.
        params.insert(params.end(), 6, std::monostate{});
        return;
    }
    params.emplace_back(keys->proofHash);
    params.emplace_back(keys->salt);
    params.emplace_back(keys->memoryKib);
    params.emplace_back(keys->iterations);
    params.emplace_back(keys->parallelism);
    params.emplace_back(keys->wrappedKey);
}

} // namespace

// The match on email_key is exact, so the key must have the same form as when the account was
// created. The row indexes follow the order of the SELECT list.
std::optional<AccountRecord> SqlStore::findAccount(const std::string& key) {
    return with(false, [&](SqlConnection& db) -> std::optional<AccountRecord> {
        const auto rows = db.query(
            "SELECT id, email, password_hash, verified, proof_hash, kdf_salt, kdf_memory_kib,"
            " kdf_iterations, kdf_parallelism, wrapped_key FROM accounts WHERE email_key = $1",
            {key});
        if (rows.empty())
            return std::nullopt;
        const auto& row = rows.front();
        AccountRecord account{row.integer(0), row.text(1).value_or(""), row.text(2).value_or(""),
                              row.integer(3) != 0, std::nullopt};
        // A proof hash marks an account that has a key record; without one the remaining key
        // columns are not looked at and keys stays empty.
        if (row.text(4))
            account.keys =
                KeyRecord{*row.text(4),   row.text(5).value_or(""), row.integer(6),
                          row.integer(7), row.integer(8),           row.text(9).value_or("")};
        return account;
    });
}

// Returns the new id, or nothing if the key is taken. The unique column decides, so of two
// simultaneous sign-ups one gets the id and the other an empty answer instead of an error.
std::optional<std::int64_t> SqlStore::createAccount(const std::string& key,
                                                    const std::string& email,
                                                    const std::string& passwordHash,
                                                    std::int64_t now,
                                                    const std::optional<KeyRecord>& keys) {
    return with(false, [&](SqlConnection& db) -> std::optional<std::int64_t> {
        // The creation time comes before the credentials so that these can be appended as one
        // block, $4 to $10; the INSERT lists its columns in the same order.
        std::vector<SqlValue> params{key, email, now};
        appendCredentials(params, passwordHash, keys);
        const auto rows = db.query(
            "INSERT INTO accounts (email_key, email, created_at, verified, password_hash,"
            " proof_hash, kdf_salt, kdf_memory_kib, kdf_iterations, kdf_parallelism, wrapped_key)"
            " VALUES ($1, $2, $3, 0, $4, $5, $6, $7, $8, $9, $10)"
            " ON CONFLICT (email_key) DO NOTHING RETURNING id",
            params);
        if (rows.empty())
            return std::nullopt;
        return rows.front().integer(0);
    });
}

// The test for verified = 0 is part of the UPDATE, so an account verified a moment earlier keeps
// its password and the answer is false. All seven credential columns are replaced, so the account
// may gain or lose its key record here.
bool SqlStore::replaceUnverifiedPassword(std::int64_t id, const std::string& passwordHash,
                                         const std::optional<KeyRecord>& keys) {
    return with(false, [&](SqlConnection& db) {
        std::vector<SqlValue> params{id};
        appendCredentials(params, passwordHash, keys);
        return db.execute("UPDATE accounts SET " + credentialColumns(2) +
                              " WHERE id = $1 AND verified = 0",
                          params) > 0;
    });
}

// Reports nothing: an account that is gone or has been upgraded simply matches no row.
void SqlStore::updatePasswordHash(std::int64_t id, const std::string& passwordHash) {
    with(false, [&](SqlConnection& db) {
        // Only while the account still has a password hash: an upgrade in the meantime wins.
        return db.execute(
            "UPDATE accounts SET password_hash = $2 WHERE id = $1 AND proof_hash IS NULL",
            {id, passwordHash});
    });
}

// Returns false if the account is missing or its key record does not match the kind of credentials
// given.
bool SqlStore::changePassword(std::int64_t id, const std::string& passwordHash,
                              const std::optional<KeyRecord>& keys) {
    return with(true, [&](SqlConnection& db) {
        std::vector<SqlValue> params{id};
        appendCredentials(params, passwordHash, keys);
        // Within the account's protocol: a change sent by an old app never undoes an upgrade.
        const bool changed =
            db.execute("UPDATE accounts SET " + credentialColumns(2) +
                           " WHERE id = $1 AND proof_hash IS " + (keys ? "NOT NULL" : "NULL"),
                       params) > 0;
        // A reset token issued before the change could otherwise still replace the new password.
        // Sharing the transaction means that neither step takes effect without the other.
        db.execute("DELETE FROM tokens WHERE account_id = $1 AND kind = $2",
                   {id, std::int64_t(TokenKind::Reset)});
        return changed;
    });
}

// Gives an account its key record and replaces its vault in one step. The outcome is Stored with
// the new version, Conflict with the current one, or a default VaultWrite if the account is
// missing or already has a key record.
VaultWrite SqlStore::upgradeAccount(std::int64_t id, const KeyRecord& keys,
                                    const std::optional<std::string>& vault,
                                    const std::optional<std::string>& iv, std::int64_t now,
                                    std::optional<std::int64_t> expectedVersion) {
    return with(true, [&](SqlConnection& db) {
        // Parameter numbers: $1 is the id, $2 to $8 are the credentials, $9 to $11 the vault, its
        // iv and its time, and $12 the expected version.
        std::vector<SqlValue> params{id};
        appendCredentials(params, "", keys);
        // An absent vault is written as NULL and so removes the stored one, along with its time;
        // the version still goes up.
        params.emplace_back(vault ? SqlValue(*vault) : SqlValue());
        params.emplace_back(iv ? SqlValue(*iv) : SqlValue());
        params.emplace_back(vault ? SqlValue(now) : SqlValue());
        // NULL switches the version check off. The casts in the statement are needed because a
        // bare "$12 IS NULL" gives the server no type to infer.
        params.emplace_back(expectedVersion ? SqlValue(*expectedVersion) : SqlValue());
        // One statement: the version check, the credentials and the vault change together.
        const auto written =
            db.query("UPDATE accounts SET " + credentialColumns(2) +
                         ", vault = $9, iv = $10, vault_updated_at = $11,"
                         " vault_version = vault_version + 1"
                         " WHERE id = $1 AND proof_hash IS NULL"
                         " AND (CAST($12 AS BIGINT) IS NULL OR vault_version = CAST($12 AS BIGINT))"
                         " RETURNING vault_version",
                     params);
        if (!written.empty())
            return VaultWrite{VaultWrite::Status::Stored, written.front().integer(0)};
        // Finds out why no row was updated. If the account is still there without a proof hash,
        // only the version can have differed: expecting 3 when 5 is stored gives Conflict with 5.
        const auto current = db.query(
            "SELECT vault_version FROM accounts WHERE id = $1 AND proof_hash IS NULL", {id});
        if (current.empty())
            return VaultWrite{};
        return VaultWrite{VaultWrite::Status::Conflict, current.front().integer(0)};
    });
}

// The first candidate stored under a name wins, and later calls get that value back whatever they
// offer. Servers sharing a database therefore end up with the same secret.
std::string SqlStore::installationSecret(const std::string& name, const std::string& candidate) {
    return with(true, [&](SqlConnection& db) {
        db.execute("INSERT INTO service_secrets (name, value) VALUES ($1, $2)"
                   " ON CONFLICT (name) DO NOTHING",
                   {name, candidate});
        // Read back instead of returning the candidate, since the insert may have given way to an
        // existing row.
        const auto rows = db.query("SELECT value FROM service_secrets WHERE name = $1", {name});
        if (rows.empty() || !rows.front().text(0))
            throw StoreError("an installation secret could not be stored");
        return *rows.front().text(0);
    });
}

// A missing account gives a default StoredVault. An account without a vault gives empty texts but
// its real version, which a later conditional write needs.
StoredVault SqlStore::loadVault(std::int64_t id) {
    return with(false, [&](SqlConnection& db) {
        const auto rows =
            db.query("SELECT vault, iv, vault_version FROM accounts WHERE id = $1", {id});
        if (rows.empty())
            return StoredVault{};
        return StoredVault{rows.front().text(0), rows.front().text(1), rows.front().integer(2)};
    });
}

// Without an expected version the vault is overwritten whatever its state. With one, the write
// succeeds only on that version: if two clients both send 4, the first gets Stored with 5 and the
// second Conflict with 5.
VaultWrite SqlStore::storeVault(std::int64_t id, const std::string& vault, const std::string& iv,
                                std::int64_t now, std::optional<std::int64_t> expectedVersion) {
    return with(true, [&](SqlConnection& db) {
        // The version check and the write are one statement: a concurrent writer of the same
        // version waits for the row and then finds the version moved on.
        const auto written =
            expectedVersion
                ? db.query("UPDATE accounts SET vault = $2, iv = $3, vault_updated_at = $4,"
                           " vault_version = vault_version + 1"
                           " WHERE id = $1 AND vault_version = $5 RETURNING vault_version",
                           {id, vault, iv, now, *expectedVersion})
                : db.query("UPDATE accounts SET vault = $2, iv = $3, vault_updated_at = $4,"
                           " vault_version = vault_version + 1 WHERE id = $1"
                           " RETURNING vault_version",
                           {id, vault, iv, now});
        if (!written.empty())
            return VaultWrite{VaultWrite::Status::Stored, written.front().integer(0)};
        // Tells a missing account from a version that has moved on. The version returned lets the
        // client see what it has to catch up with.
        const auto current = db.query("SELECT vault_version FROM accounts WHERE id = $1", {id});
        if (current.empty())
            return VaultWrite{};
        return VaultWrite{VaultWrite::Status::Conflict, current.front().integer(0)};
    });
}

// In the PostgreSQL schema tokens go with the account through ON DELETE CASCADE. Known clients are
// keyed by address and have no such reference, so they are deleted by hand, and first, while the
// account row can still supply the address.
bool SqlStore::deleteAccount(std::int64_t id) {
    return with(true, [&](SqlConnection& db) {
        // The addresses its owner signed in from are no business of a later owner of the
        // address.
        db.execute("DELETE FROM known_clients WHERE email_key ="
                   " (SELECT email_key FROM accounts WHERE id = $1)",
                   {id});
        return db.execute("DELETE FROM accounts WHERE id = $1", {id}) > 0;
    });
}

// Issuing a token withdraws the account's earlier ones of the same kind; other kinds stay valid.
// In one transaction, a failed insert also brings the old token back.
void SqlStore::replaceToken(std::int64_t accountId, TokenKind kind, const std::string& tokenHash,
                            std::int64_t expiresAt) {
    with(true, [&](SqlConnection& db) {
        db.execute("DELETE FROM tokens WHERE account_id = $1 AND kind = $2",
                   {accountId, std::int64_t(kind)});
        return db.execute("INSERT INTO tokens (token_hash, account_id, kind, expires_at)"
                          " VALUES ($1, $2, $3, $4)",
                          {tokenHash, accountId, std::int64_t(kind), expiresAt});
    });
}

bool SqlStore::verifyWithToken(const std::string& tokenHash, std::int64_t now) {
    return with(true, [&](SqlConnection& db) {
        // Checking and using up the token are one statement, so of two simultaneous requests only
        // one gets the account id. A token whose expiry equals now is already invalid, in line
        // with purge().
        const auto rows = db.query("DELETE FROM tokens WHERE token_hash = $1 AND kind = $2"
                                   " AND expires_at > $3 RETURNING account_id",
                                   {tokenHash, std::int64_t(TokenKind::Verify), now});
        if (rows.empty())
            return false;
        db.execute("UPDATE accounts SET verified = 1 WHERE id = $1", {rows.front().integer(0)});
        return true;
    });
}

// Only looks and leaves the token in place. It can expire or be used up before the reset itself,
// so resetPassword() checks it again.
bool SqlStore::hasResetToken(std::int64_t accountId, const std::string& tokenHash,
                             std::int64_t now) {
    return with(false, [&](SqlConnection& db) {
        return !db.query("SELECT 1 FROM tokens WHERE token_hash = $1 AND account_id = $2"
                         " AND kind = $3 AND expires_at > $4",
                         {tokenHash, accountId, std::int64_t(TokenKind::Reset), now})
                    .empty();
    });
}

// Uses up the token and changes the account in one transaction. If the token is unknown, expired
// or belongs to another account, it returns false before anything has changed.
bool SqlStore::resetPassword(std::int64_t accountId, const std::string& key,
                             const std::string& tokenHash, const std::string& passwordHash,
                             std::int64_t now, const std::optional<KeyRecord>& keys) {
    return with(true, [&](SqlConnection& db) {
        const auto used = db.query("DELETE FROM tokens WHERE token_hash = $1 AND account_id = $2"
                                   " AND kind = $3 AND expires_at > $4 RETURNING account_id",
                                   {tokenHash, accountId, std::int64_t(TokenKind::Reset), now});
        if (used.empty())
            return false;
        std::vector<SqlValue> params{accountId};
        appendCredentials(params, passwordHash, keys);
        // The stored vault is dropped together with the old credentials. Its version goes up
        // rather than back to 0, so a client still holding the old number gets a conflict instead
        // of writing over the reset account.
        db.execute("UPDATE accounts SET " + credentialColumns(2) +
                       ", verified = 1, vault = NULL, iv = NULL, vault_updated_at = NULL,"
                       " vault_version = vault_version + 1 WHERE id = $1",
                   params);
        // Withdraws any other reset tokens of the account, which would still allow a second reset.
        db.execute("DELETE FROM tokens WHERE account_id = $1 AND kind = $2",
                   {accountId, std::int64_t(TokenKind::Reset)});
        // Clears failures and locks for all clients of the address, so an earlier lock does not
        // stop the new password from being used.
        db.execute("DELETE FROM lockouts WHERE email_key = $1", {key});
        return true;
    });
}

// Returns the stored time as it is, which may be 0 or long past, so the caller has to compare it
// with the current time. Empty means that no row exists for this address and client.
std::optional<std::int64_t> SqlStore::lockedUntil(const std::string& key,
                                                  const std::string& client) {
    return with(false, [&](SqlConnection& db) -> std::optional<std::int64_t> {
        const auto rows =
            db.query("SELECT locked_until FROM lockouts WHERE email_key = $1 AND client = $2",
                     {key, client});
        if (rows.empty())
            return std::nullopt;
        return rows.front().integer(0);
    });
}

// Adds one failure and returns the count in the current window. Being a single upsert, it loses no
// count when failures arrive together. With now = 10000 and a window of 900 seconds, a window
// begun at 9100 or earlier restarts at 1, while one begun at 9101 counts on. An existing lock is
// left alone.
std::int64_t SqlStore::recordFailure(const std::string& key, const std::string& client,
                                     std::int64_t now, std::int64_t windowSeconds) {
    return with(false, [&](SqlConnection& db) {
        // A window older than `windowSeconds` starts afresh with this failure.
        const auto rows = db.query(
            "INSERT INTO lockouts (email_key, client, failures, window_start, locked_until)"
            " VALUES ($1, $2, 1, $3, 0) ON CONFLICT (email_key, client) DO UPDATE SET"
            " failures = CASE WHEN lockouts.window_start <= $4 THEN 1"
            "                 ELSE lockouts.failures + 1 END,"
            " window_start = CASE WHEN lockouts.window_start <= $4 THEN $3"
            "                     ELSE lockouts.window_start END"
            " RETURNING failures",
            {key, client, now, now - windowSeconds});
        return rows.empty() ? std::int64_t(1) : rows.front().integer(0);
    });
}

// Updates only, so it takes effect only if a row exists, such as the one recordFailure() creates.
// The count goes back to 0, so that failures after the lock are counted anew.
void SqlStore::lock(const std::string& key, const std::string& client, std::int64_t until) {
    with(false, [&](SqlConnection& db) {
        return db.execute("UPDATE lockouts SET locked_until = $3, failures = 0"
                          " WHERE email_key = $1 AND client = $2",
                          {key, client, until});
    });
}

// Removes the count and any lock for this client alone; other clients of the same address keep
// theirs.
void SqlStore::clearFailures(const std::string& key, const std::string& client) {
    with(false, [&](SqlConnection& db) {
        return db.execute("DELETE FROM lockouts WHERE email_key = $1 AND client = $2",
                          {key, client});
    });
}

// Counts one password check and sets the lock in the same statement, so parallel checks cannot
// slip past the limit between counting and locking. With limit 5, a 600 second window and a 900
// second lock, a fifth check at 1000 in a window begun at 700 locks until 1900. A check at 1200
// raises the count to 6 but does not extend the lock; one at 1900 starts again at 1, unlocked.
PasswordAttempt SqlStore::countAttempt(const std::string& key, const std::string& client,
                                       std::int64_t now, std::int64_t windowSeconds,
                                       std::int64_t limit, std::int64_t lockSeconds) {
    return with(false, [&](SqlConnection& db) {
        // "Fresh": not locked now, and the window is over or a lock has lapsed.
        const std::string fresh = "(lockouts.locked_until <= $3 AND"
                                  " (lockouts.window_start <= $4 OR lockouts.locked_until > 0))";
        // The limit is also tested where the count starts at 1, both for a new row and for a fresh
        // window, so that a limit of 1 locks on the very first check.
        const auto rows = db.query(
            "INSERT INTO lockouts (email_key, client, failures, window_start, locked_until)"
            " VALUES ($1, $2, 1, $3, CASE WHEN 1 >= CAST($5 AS BIGINT)"
            "                         THEN CAST($6 AS BIGINT) ELSE 0 END)"
            " ON CONFLICT (email_key, client) DO UPDATE SET"
            " failures = CASE WHEN " +
                fresh +
                " THEN 1 ELSE lockouts.failures + 1 END,"
                " window_start = CASE WHEN " +
                fresh +
                " THEN $3 ELSE lockouts.window_start END,"
                " locked_until = CASE"
                "   WHEN " +
                fresh +
                " THEN CASE WHEN 1 >= CAST($5 AS BIGINT) THEN CAST($6 AS BIGINT) ELSE 0 END"
                "   WHEN lockouts.locked_until > $3 THEN lockouts.locked_until"
                "   WHEN lockouts.failures + 1 >= CAST($5 AS BIGINT) THEN CAST($6 AS BIGINT)"
                "   ELSE 0 END"
                " RETURNING failures, locked_until",
            {key, client, now, now - windowSeconds, limit, now + lockSeconds});
        // The upsert returns a row whether it inserts or updates. Without one the check may not
        // have been counted, so it fails instead of being let through.
        if (rows.empty())
            throw StoreError("counting a password check returned nothing");
        return PasswordAttempt{rows.front().integer(0), rows.front().integer(1)};
    });
}

// Gives the time of the latest successful sign-in, not the first. The age is not judged here; old
// entries disappear only through purge().
std::optional<std::int64_t> SqlStore::knownClientSince(const std::string& key,
                                                       const std::string& client) {
    return with(false, [&](SqlConnection& db) -> std::optional<std::int64_t> {
        const auto rows =
            db.query("SELECT last_success FROM known_clients WHERE email_key = $1 AND client = $2",
                     {key, client});
        if (rows.empty())
            return std::nullopt;
        return rows.front().integer(0);
    });
}

// Each success moves the time forward, so a client in regular use is not purged.
void SqlStore::rememberClient(const std::string& key, const std::string& client, std::int64_t now) {
    with(false, [&](SqlConnection& db) {
        return db.execute("INSERT INTO known_clients (email_key, client, last_success)"
                          " VALUES ($1, $2, $3) ON CONFLICT (email_key, client)"
                          " DO UPDATE SET last_success = $3",
                          {key, client, now});
    });
}

// Counts every request, including those beyond a limit; comparing hits with one is up to the
// caller. The window is fixed, not sliding: at 1000 with 60 seconds, a window begun at 940 gives
// way to a new one with hits 1 and start 1000, while one begun at 941 keeps its start and gains a
// hit.
RateWindow SqlStore::countRequest(const std::string& client, const std::string& bucket,
                                  std::int64_t now, std::int64_t windowSeconds) {
    return with(false, [&](SqlConnection& db) {
        const auto rows = db.query(
            "INSERT INTO rate_limits (client, bucket, hits, window_start) VALUES ($1, $2, 1, $3)"
            " ON CONFLICT (client, bucket) DO UPDATE SET"
            " hits = CASE WHEN rate_limits.window_start <= $4 THEN 1"
            "             ELSE rate_limits.hits + 1 END,"
            " window_start = CASE WHEN rate_limits.window_start <= $4 THEN $3"
            "                     ELSE rate_limits.window_start END"
            " RETURNING hits, window_start",
            {client, bucket, now, now - windowSeconds});
        if (rows.empty())
            return RateWindow{1, now};
        return RateWindow{rows.front().integer(0), rows.front().integer(1)};
    });
}

// Removes what no longer has any effect. oldestWindowStart must not be later than the start of any
// window still being counted, or live counters would fall back to zero.
void SqlStore::purge(std::int64_t now, std::int64_t oldestWindowStart) {
    with(true, [&](SqlConnection& db) {
        db.execute("DELETE FROM tokens WHERE expires_at <= $1", {now});
        // Both conditions are needed: a row may hold a lock that outlasts its window, or have no
        // lock but a window still counting.
        db.execute("DELETE FROM lockouts WHERE locked_until <= $1 AND window_start <= $2",
                   {now, oldestWindowStart});
        // Known clients have a lifetime of their own, measured from their last success and
        // independent of the counting windows.
        db.execute("DELETE FROM known_clients WHERE last_success <= $1",
                   {now - kKnownClientSeconds});
        return db.execute("DELETE FROM rate_limits WHERE window_start <= $1", {oldestWindowStart});
    });
}

// Reports only whether a vault exists, so no vault contents are loaded. A vault that was never
// written shows 0 as its time.
std::vector<AccountSummary> SqlStore::listAccounts() {
    return with(false, [&](SqlConnection& db) {
        std::vector<AccountSummary> out;
        for (const auto& row :
             db.query("SELECT email, verified, CASE WHEN vault IS NULL THEN 0 ELSE 1 END,"
                      " created_at, COALESCE(vault_updated_at, 0) FROM accounts"
                      " ORDER BY email_key"))
            out.push_back({row.text(0).value_or(""), row.integer(1) != 0, row.integer(2) != 0,
                           row.integer(3), row.integer(4)});
        return out;
    });
}

// True means that the account exists, even if it was verified before, because the statement counts
// matched rows.
bool SqlStore::setVerified(const std::string& key) {
    return with(false, [&](SqlConnection& db) {
        return db.execute("UPDATE accounts SET verified = 1 WHERE email_key = $1", {key}) > 0;
    });
}

// Removes the rows of all clients for the address and returns how many there were, including those
// that were only counting failures without a lock.
std::int64_t SqlStore::unlock(const std::string& key) {
    return with(false, [&](SqlConnection& db) {
        return db.execute("DELETE FROM lockouts WHERE email_key = $1", {key});
    });
}

// Needs no lookup of the address, unlike deleteAccount(), because the key is already at hand. The
// result tells whether an account existed, not whether known clients were removed.
bool SqlStore::deleteAccountByKey(const std::string& key) {
    return with(true, [&](SqlConnection& db) {
        db.execute("DELETE FROM known_clients WHERE email_key = $1", {key});
        return db.execute("DELETE FROM accounts WHERE email_key = $1", {key}) > 0;
    });
}

StoreCounts SqlStore::counts(std::int64_t now) {
    return with(false, [&](SqlConnection& db) {
        StoreCounts counts;
        // An aggregate without GROUP BY returns one row even for an empty table, which is why
        // front() can be used unchecked. SUM would be NULL there, hence the COALESCE, and
        // COUNT(vault) skips accounts whose vault is NULL.
        const auto accounts =
            db.query("SELECT COUNT(*), COALESCE(SUM(verified), 0), COUNT(vault) FROM accounts");
        counts.accounts = accounts.front().integer(0);
        counts.verified = accounts.front().integer(1);
        counts.vaults = accounts.front().integer(2);
        // Rows are kept per address and client, so an address locked for two clients adds two.
        counts.lockedAddresses =
            db.query("SELECT COUNT(*) FROM lockouts WHERE locked_until > $1", {now})
                .front()
                .integer(0);
        return counts;
    });
}

void SqlStore::backup(const std::string& file) {
    // A dialect without a backup function ends in an error that points to the database's own
    // tools. Neither branch takes a connection from the pool.
    if (!m_dialect.backup)
        throw StoreError("a " + m_dialect.name +
                         " database is backed up with its own tools "
                         "(pg_dump for PostgreSQL)");
    m_dialect.backup(file);
}

std::string emailKey(const std::string& email) {
    std::string key;
    std::size_t begin = 0;
    std::size_t end = email.size();
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (begin < end && space(email[begin]))
        ++begin;
    // The bound is begin, not 0: for blank input the first loop has already moved begin to the
    // end, and the key comes out empty.
    while (end > begin && space(email[end - 1]))
        --end;
    key.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const char c = email[i];
        key += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return key;
}

} // namespace kestrim::sync
