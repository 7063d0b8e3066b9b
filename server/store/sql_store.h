#pragma once

#include "server/store/store.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrim::sync {

// A bound parameter: NULL, an integer or text. Statements name parameters $1, $2, … in both
// dialects (SQLite binds them by name, PostgreSQL by position).
using SqlValue = std::variant<std::monostate, std::int64_t, std::string>;

// One result row, every column as text (nullopt for NULL).
struct SqlRow {
    std::vector<std::optional<std::string>> columns;

    std::int64_t integer(std::size_t index) const;
    std::optional<std::string> text(std::size_t index) const { return columns.at(index); }
};

// One database connection, used by one thread at a time.
class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    // Runs one statement; returns its rows (RETURNING rows for writes).
    virtual std::vector<SqlRow> query(const std::string& sql,
                                      const std::vector<SqlValue>& params = {}) = 0;
    // Runs one statement; returns the number of rows it changed.
    virtual std::int64_t execute(const std::string& sql,
                                 const std::vector<SqlValue>& params = {}) = 0;
    // Several statements without parameters (schema migrations).
    virtual void executeScript(const std::string& sql) = 0;
    // A write transaction (SQLite: BEGIN IMMEDIATE, so it never has to upgrade a read lock).
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Whether the connection still works after an error (a dropped server connection does not).
    virtual bool healthy() = 0;
};

// What differs between the two databases: how to connect, and the schema's versions.
struct SqlDialect {
    std::string name;
    std::function<std::unique_ptr<SqlConnection>()> connect;
    // migrations[i] brings the schema from version i to version i + 1.
    std::vector<std::string> migrations;
    // Run first inside the migration transaction (PostgreSQL: an advisory lock, so that two
    // instances starting together do not both migrate).
    std::string migrationLock;
    // Copies the database to a new file (empty: the database has no file copy of its own).
    std::function<void(const std::string& file)> backup;
};

// The Store on SQL shared by SQLite and PostgreSQL; connections are pooled per thread demand.
class SqlStore : public Store {
public:
    explicit SqlStore(SqlDialect dialect);
    ~SqlStore() override;

    std::string backend() const override { return m_dialect.name; }
    int migrate() override;
    bool ping() override;

    std::optional<AccountRecord> findAccount(const std::string& emailKey) override;
    std::optional<std::int64_t> createAccount(const std::string& emailKey, const std::string& email,
                                              const std::string& passwordHash, std::int64_t now,
                                              const std::optional<KeyRecord>& keys) override;
    bool replaceUnverifiedPassword(std::int64_t id, const std::string& passwordHash,
                                   const std::optional<KeyRecord>& keys) override;
    void updatePasswordHash(std::int64_t id, const std::string& passwordHash) override;
    bool changePassword(std::int64_t id, const std::string& passwordHash,
                        const std::optional<KeyRecord>& keys) override;
    VaultWrite upgradeAccount(std::int64_t id, const KeyRecord& keys,
                              const std::optional<std::string>& vault,
                              const std::optional<std::string>& iv, std::int64_t now,
                              std::optional<std::int64_t> expectedVersion) override;
    std::string installationSecret(const std::string& name, const std::string& candidate) override;
    StoredVault loadVault(std::int64_t id) override;
    VaultWrite storeVault(std::int64_t id, const std::string& vault, const std::string& iv,
                          std::int64_t now, std::optional<std::int64_t> expectedVersion) override;
    bool deleteAccount(std::int64_t id) override;
    void replaceToken(std::int64_t accountId, TokenKind kind, const std::string& tokenHash,
                      std::int64_t expiresAt) override;
    bool verifyWithToken(const std::string& tokenHash, std::int64_t now) override;
    bool hasResetToken(std::int64_t accountId, const std::string& tokenHash,
                       std::int64_t now) override;
    bool resetPassword(std::int64_t accountId, const std::string& emailKey,
                       const std::string& tokenHash, const std::string& passwordHash,
                       std::int64_t now, const std::optional<KeyRecord>& keys) override;
    std::optional<std::int64_t> lockedUntil(const std::string& emailKey,
                                            const std::string& client) override;
    std::int64_t recordFailure(const std::string& emailKey, const std::string& client,
                               std::int64_t now, std::int64_t windowSeconds) override;
    void lock(const std::string& emailKey, const std::string& client, std::int64_t until) override;
    void clearFailures(const std::string& emailKey, const std::string& client) override;
    PasswordAttempt countAttempt(const std::string& emailKey, const std::string& client,
                                 std::int64_t now, std::int64_t windowSeconds, std::int64_t limit,
                                 std::int64_t lockSeconds) override;
    std::optional<std::int64_t> knownClientSince(const std::string& emailKey,
                                                 const std::string& client) override;
    void rememberClient(const std::string& emailKey, const std::string& client,
                        std::int64_t now) override;
    RateWindow countRequest(const std::string& client, const std::string& bucket, std::int64_t now,
                            std::int64_t windowSeconds) override;
    void purge(std::int64_t now, std::int64_t oldestWindowStart) override;
    std::vector<AccountSummary> listAccounts() override;
    bool setVerified(const std::string& emailKey) override;
    std::int64_t unlock(const std::string& emailKey) override;
    bool deleteAccountByKey(const std::string& emailKey) override;
    StoreCounts counts(std::int64_t now) override;
    void backup(const std::string& file) override;

private:
    class Lease;
    // Runs `work` on a pooled connection; inside a transaction when `transaction` is set.
    template <typename Work> auto with(bool transaction, Work&& work);

    SqlDialect m_dialect;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<SqlConnection>> m_idle;
};

std::unique_ptr<SqlConnection> openSqliteConnection(const std::string& path);
// SQLite's online backup of `source` into the new file `file`.
void backupSqlite(const std::string& source, const std::string& file);
std::unique_ptr<SqlConnection> openPostgresConnection(const std::string& url);
std::vector<std::string> sqliteMigrations();
std::vector<std::string> postgresMigrations();

} // namespace kestrim::sync
