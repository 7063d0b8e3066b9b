// PostgreSQL through libpq: parameters travel separately from the statement text
// (PQexecParams), results come back as text.
#include "server/store/sql_store.h"

#include <libpq-fe.h>

namespace kestrim::sync {

namespace {

// Owns one libpq connection. Statements with parameters go through run(), scripts through
// executeScript(), and both pass their result to check(), so a failed statement leaves as a
// StoreError and callers have no status to inspect.
class PostgresConnection : public SqlConnection {
public:
    explicit PostgresConnection(const std::string& url)
        : m_conn(PQconnectdb(url.c_str())) {
        // PQconnectdb returns null only when it cannot allocate; a refused login still yields an
        // object, with the reason stored in it.
        if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
            const std::string message = m_conn ? PQerrorMessage(m_conn) : "out of memory";
            // The text is copied above because PQerrorMessage points into the connection. A
            // destructor does not run when its own constructor throws, so the object is freed
            // here; PQfinish accepts null.
            PQfinish(m_conn);
            m_conn = nullptr;
            throw StoreError("cannot connect to PostgreSQL: " + trim(message));
        }
        // Silences notices such as the one for CREATE TABLE IF NOT EXISTS on a table that is
        // already there, which libpq would print to stderr.
        executeScript("SET client_min_messages = warning");
    }

    ~PostgresConnection() override { PQfinish(m_conn); }

    // Copies each cell out of the PGresult, so the rows stay valid after the result is freed.
    std::vector<SqlRow> query(const std::string& sql,
                              const std::vector<SqlValue>& params) override {
        Result result = run(sql, params);
        std::vector<SqlRow> rows;
        const int count = PQntuples(result.get());
        const int columns = PQnfields(result.get());
        rows.reserve(std::size_t(count));
        for (int r = 0; r < count; ++r) {
            SqlRow row;
            row.columns.reserve(std::size_t(columns));
            for (int c = 0; c < columns; ++c) {
                // PQgetvalue gives an empty string for NULL too, so only this test keeps the two
                // apart.
                if (PQgetisnull(result.get(), r, c))
                    row.columns.emplace_back(std::nullopt);
                else
                    row.columns.emplace_back(
                        std::string(PQgetvalue(result.get(), r, c),
                                    std::size_t(PQgetlength(result.get(), r, c))));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    std::int64_t execute(const std::string& sql, const std::vector<SqlValue>& params) override {
        Result result = run(sql, params);
        const char* changed = PQcmdTuples(result.get());
        // The count arrives as text and is empty for statements that affect no rows by nature,
        // such as CREATE TABLE; std::stoll would throw on that.
        return (changed && *changed) ? std::stoll(changed) : 0;
    }

    // PQexec takes several statements separated by semicolons, which the migrations rely on;
    // PQexecParams accepts just one. In return, no parameters can be passed here.
    void executeScript(const std::string& sql) override {
        Result result(PQexec(m_conn, sql.c_str()));
        check(result.get());
    }

    void begin() override { executeScript("BEGIN"); }
    void commit() override { executeScript("COMMIT"); }
    void rollback() override { executeScript("ROLLBACK"); }
    // Idle means that no transaction is open. A connection whose rollback failed is still inside
    // one and so must not serve another caller.
    bool healthy() override {
        return PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) == PQTRANS_IDLE;
    }

private:
    // Frees the result on every path, including the one where check() throws.
    struct ResultDeleter {
        void operator()(PGresult* result) const { PQclear(result); }
    };
    using Result = std::unique_ptr<PGresult, ResultDeleter>;

    static std::string trim(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }

    Result run(const std::string& sql, const std::vector<SqlValue>& params) {
        // Sized once and never grown: values keeps pointers into these strings, and a reallocation
        // would leave them dangling.
        std::vector<std::string> texts(params.size());
        // A pointer left null is sent as SQL NULL, so the loop only fills in the parameters that
        // hold a value.
        std::vector<const char*> values(params.size(), nullptr);
        std::vector<int> lengths(params.size(), 0);
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (const auto* number = std::get_if<std::int64_t>(&params[i]))
                texts[i] = std::to_string(*number);
            else if (const auto* text = std::get_if<std::string>(&params[i]))
                texts[i] = *text;
            else
                continue; // NULL
            values[i] = texts[i].c_str();
            lengths[i] = int(texts[i].size());
        }
        // Without a type array the server infers each parameter's type from its use in the
        // statement, which is why some statements in the store cast theirs. The final 0 asks for
        // results as text.
        Result result(PQexecParams(m_conn, sql.c_str(), int(params.size()), nullptr, values.data(),
                                   lengths.data(), nullptr, 0));
        check(result.get());
        return result;
    }

    // Throws unless the command succeeded, with or without rows. A null result means libpq could
    // not even produce one, so the reason is then read from the connection. The result stays owned
    // by the caller.
    void check(PGresult* result) {
        const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return;
        std::string message = result ? PQresultErrorMessage(result) : PQerrorMessage(m_conn);
        // The primary message only: PostgreSQL's DETAIL line may quote a bound value.
        if (result) {
            // For a duplicate key this yields the line naming the violated constraint, without the
            // one that shows the key's value. The full text remains only if the server sent no
            // such field.
            if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY))
                message = primary;
        }
        throw StoreError("PostgreSQL: " + trim(message));
    }

    PGconn* m_conn = nullptr;
};

} // namespace

// Each call opens a session of its own and throws StoreError if that fails.
std::unique_ptr<SqlConnection> openPostgresConnection(const std::string& url) {
    return std::make_unique<PostgresConnection>(url);
}

// The position is the version: SqlStore::migrate() records entry 0 as version 1. Append new
// entries at the end; a database that has recorded a version never runs that entry again, so
// editing or reordering old ones would make existing and new databases differ.
std::vector<std::string> postgresMigrations() {
    return {
        // 1: accounts with their vault, tokens, failure counts, request counters.
        R"sql(
CREATE TABLE accounts (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  email_key TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  verified INTEGER NOT NULL DEFAULT 0,
  vault TEXT,
  iv TEXT,
  created_at BIGINT NOT NULL,
  vault_updated_at BIGINT
);
CREATE TABLE tokens (
  token_hash TEXT PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  kind INTEGER NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE INDEX tokens_by_account ON tokens(account_id, kind);
CREATE TABLE lockouts (
  email_key TEXT NOT NULL,
  client TEXT NOT NULL,
  failures INTEGER NOT NULL,
  window_start BIGINT NOT NULL,
  locked_until BIGINT NOT NULL,
  PRIMARY KEY (email_key, client)
);
CREATE TABLE rate_limits (
  client TEXT NOT NULL,
  bucket TEXT NOT NULL,
  hits INTEGER NOT NULL,
  window_start BIGINT NOT NULL,
  PRIMARY KEY (client, bucket)
);
)sql",
        // 2: the vault's version, for writes that replace only the version they have read.
        "ALTER TABLE accounts ADD COLUMN vault_version BIGINT NOT NULL DEFAULT 0",
        // 3: client addresses that signed in to an account (exempt from its account-wide
        // limit on password checks).
        "CREATE TABLE known_clients (email_key TEXT NOT NULL, client TEXT NOT NULL,"
        " last_success BIGINT NOT NULL, PRIMARY KEY (email_key, client))",
        // 4: end-to-end accounts (the proof's hash, the key derivation's salt and cost, the
        // wrapped vault key; all NULL for an old-protocol account), and the installation's own
        // secrets (the key of the stand-in salts for unknown addresses).
        "ALTER TABLE accounts ADD COLUMN proof_hash TEXT;"
        " ALTER TABLE accounts ADD COLUMN kdf_salt TEXT;"
        " ALTER TABLE accounts ADD COLUMN kdf_memory_kib BIGINT;"
        " ALTER TABLE accounts ADD COLUMN kdf_iterations BIGINT;"
        " ALTER TABLE accounts ADD COLUMN kdf_parallelism BIGINT;"
        " ALTER TABLE accounts ADD COLUMN wrapped_key TEXT;"
        " CREATE TABLE service_secrets (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
    };
}

} // namespace kestrim::sync
