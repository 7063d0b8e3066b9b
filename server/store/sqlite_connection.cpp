// SQLite: one file in the data folder, WAL journal (readers never wait for the writer), a busy
// timeout instead of immediate "database is locked", foreign keys on (tokens die with their
// account). synchronous=NORMAL in WAL mode keeps every commit atomic: after a crash or power
// loss the file holds the last commits that reached the disk, never a half-written one.
#include "server/store/sql_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <unordered_map>

namespace kestrim::sync {

namespace {

class SqliteConnection : public SqlConnection {
public:
    explicit SqliteConnection(const std::string& path) {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
            const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            m_db = nullptr;
            throw StoreError("cannot open the SQLite database " + path + ": " + message);
        }
        sqlite3_busy_timeout(m_db, 10000);
        sqlite3_extended_result_codes(m_db, 1);
        executeScript("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                      " PRAGMA foreign_keys = ON;");
    }

    ~SqliteConnection() override {
        for (auto& [sql, statement] : m_statements)
            sqlite3_finalize(statement);
        sqlite3_close(m_db);
    }

    std::vector<SqlRow> query(const std::string& sql,
                              const std::vector<SqlValue>& params) override {
        sqlite3_stmt* statement = prepare(sql, params);
        std::vector<SqlRow> rows;
        for (;;) {
            const int status = sqlite3_step(statement);
            if (status == SQLITE_DONE)
                break;
            if (status != SQLITE_ROW)
                fail(statement, "query");
            SqlRow row;
            const int columns = sqlite3_column_count(statement);
            row.columns.reserve(std::size_t(columns));
            for (int i = 0; i < columns; ++i) {
                if (sqlite3_column_type(statement, i) == SQLITE_NULL) {
                    row.columns.emplace_back(std::nullopt);
                } else {
                    const auto* text =
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                    const int bytes = sqlite3_column_bytes(statement, i);
                    row.columns.emplace_back(std::string(text, std::size_t(bytes)));
                }
            }
            rows.push_back(std::move(row));
        }
        sqlite3_reset(statement);
        return rows;
    }

    std::int64_t execute(const std::string& sql, const std::vector<SqlValue>& params) override {
        sqlite3_stmt* statement = prepare(sql, params);
        int status;
        while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        }
        if (status != SQLITE_DONE)
            fail(statement, "statement");
        sqlite3_reset(statement);
        return sqlite3_changes(m_db);
    }

    void executeScript(const std::string& sql) override {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw StoreError("SQLite: " + message);
        }
    }

    void begin() override { executeScript("BEGIN IMMEDIATE"); }
    void commit() override { executeScript("COMMIT"); }
    void rollback() override {
        if (!sqlite3_get_autocommit(m_db))
            executeScript("ROLLBACK");
    }
    bool healthy() override { return sqlite3_get_autocommit(m_db) != 0; }

private:
    sqlite3_stmt* prepare(const std::string& sql, const std::vector<SqlValue>& params) {
        auto found = m_statements.find(sql);
        sqlite3_stmt* statement = nullptr;
        if (found != m_statements.end()) {
            statement = found->second;
        } else {
            if (sqlite3_prepare_v3(m_db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                   &statement, nullptr) != SQLITE_OK)
                throw StoreError(std::string("SQLite cannot prepare a statement: ") +
                                 sqlite3_errmsg(m_db));
            m_statements.emplace(sql, statement);
        }
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        for (std::size_t i = 0; i < params.size(); ++i) {
            char name[24];
            std::snprintf(name, sizeof name, "$%zu", i + 1);
            const int index = sqlite3_bind_parameter_index(statement, name);
            if (index == 0)
                continue;
            int status = SQLITE_OK;
            if (const auto* number = std::get_if<std::int64_t>(&params[i]))
                status = sqlite3_bind_int64(statement, index, *number);
            else if (const auto* text = std::get_if<std::string>(&params[i]))
                status = sqlite3_bind_text64(statement, index, text->data(), text->size(),
                                             SQLITE_TRANSIENT, SQLITE_UTF8);
            else
                status = sqlite3_bind_null(statement, index);
            if (status != SQLITE_OK)
                throw StoreError(std::string("SQLite cannot bind a value: ") +
                                 sqlite3_errmsg(m_db));
        }
        return statement;
    }

    [[noreturn]] void fail(sqlite3_stmt* statement, const char* what) {
        const std::string message = sqlite3_errmsg(m_db);
        sqlite3_reset(statement);
        throw StoreError(std::string("SQLite ") + what + " failed: " + message);
    }

    sqlite3* m_db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements;
};

} // namespace

std::unique_ptr<SqlConnection> openSqliteConnection(const std::string& path) {
    return std::make_unique<SqliteConnection>(path);
}

void backupSqlite(const std::string& source, const std::string& file) {
    // A new owner-only file: an existing one is never overwritten.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StoreError("cannot create " + file + ": " + std::strerror(errno));
    ::close(fd);
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    std::string problem;
    if (sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_open_v2(file.c_str(), &to, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        problem = "cannot open the databases";
    } else {
        sqlite3_busy_timeout(from, 10000);
        // Online backup: pages are copied in steps; the service may write in between, and a
        // step that finds the source changed by another connection starts the copy over, so
        // the result is always one consistent state.
        sqlite3_backup* copy = sqlite3_backup_init(to, "main", from, "main");
        if (!copy) {
            problem = sqlite3_errmsg(to);
        } else {
            int status;
            do {
                status = sqlite3_backup_step(copy, 1024);
                if (status == SQLITE_BUSY || status == SQLITE_LOCKED)
                    sqlite3_sleep(20);
            } while (status == SQLITE_OK || status == SQLITE_BUSY || status == SQLITE_LOCKED);
            if (sqlite3_backup_finish(copy) != SQLITE_OK || status != SQLITE_DONE)
                problem = sqlite3_errmsg(to);
        }
    }
    sqlite3_close(from);
    sqlite3_close(to);
    if (!problem.empty()) {
        ::unlink(file.c_str());
        throw StoreError("backup failed: " + problem);
    }
}

std::vector<std::string> sqliteMigrations() {
    return {
        // 1: accounts with their vault, tokens, failure counts, request counters.
        R"sql(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email_key TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  verified INTEGER NOT NULL DEFAULT 0,
  vault TEXT,
  iv TEXT,
  created_at INTEGER NOT NULL,
  vault_updated_at INTEGER
);
CREATE TABLE tokens (
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  kind INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX tokens_by_account ON tokens(account_id, kind);
CREATE TABLE lockouts (
  email_key TEXT NOT NULL,
  client TEXT NOT NULL,
  failures INTEGER NOT NULL,
  window_start INTEGER NOT NULL,
  locked_until INTEGER NOT NULL,
  PRIMARY KEY (email_key, client)
);
CREATE TABLE rate_limits (
  client TEXT NOT NULL,
  bucket TEXT NOT NULL,
  hits INTEGER NOT NULL,
  window_start INTEGER NOT NULL,
  PRIMARY KEY (client, bucket)
);
)sql",
        // 2: the vault's version, for writes that replace only the version they have read.
        "ALTER TABLE accounts ADD COLUMN vault_version INTEGER NOT NULL DEFAULT 0",
        // 3: client addresses that signed in to an account (exempt from its account-wide
        // limit on password checks).
        "CREATE TABLE known_clients (email_key TEXT NOT NULL, client TEXT NOT NULL,"
        " last_success INTEGER NOT NULL, PRIMARY KEY (email_key, client))",
        // 4: end-to-end accounts (the proof's hash, the key derivation's salt and cost, the
        // wrapped vault key; all NULL for an old-protocol account), and the installation's own
        // secrets (the key of the stand-in salts for unknown addresses).
        "ALTER TABLE accounts ADD COLUMN proof_hash TEXT;"
        " ALTER TABLE accounts ADD COLUMN kdf_salt TEXT;"
        " ALTER TABLE accounts ADD COLUMN kdf_memory_kib INTEGER;"
        " ALTER TABLE accounts ADD COLUMN kdf_iterations INTEGER;"
        " ALTER TABLE accounts ADD COLUMN kdf_parallelism INTEGER;"
        " ALTER TABLE accounts ADD COLUMN wrapped_key TEXT;"
        " CREATE TABLE service_secrets (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
    };
}

} // namespace kestrim::sync
