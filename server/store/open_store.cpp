/*
 * Chooses the database from the URL's prefix and describes it to SqlStore through a SqlDialect:
 * how to connect, which migrations to run and, for SQLite, how to back up. An empty URL means a
 * SQLite file in dataDir.
 */
#include "server/common/files.h"
#include "server/store/sql_store.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace kestrim::sync {

std::unique_ptr<Store> openStore(const std::string& databaseUrl, const std::string& dataDir) {
    SqlDialect dialect;
    if (databaseUrl.starts_with("postgresql://") || databaseUrl.starts_with("postgres://")) {
        dialect.name = "postgresql";
        // The URL is captured by value because the dialect outlives this call inside the store.
        dialect.connect = [databaseUrl] { return openPostgresConnection(databaseUrl); };
        dialect.migrations = postgresMigrations();
        // PostgreSQL holds this lock until the transaction that took it ends.
        dialect.migrationLock = "SELECT pg_advisory_xact_lock(727172)";
    } else if (databaseUrl.empty() || databaseUrl.starts_with("sqlite:")) {
        std::filesystem::path path = databaseUrl.empty()
                                         ? std::filesystem::path(dataDir) / "kestrim-sync.db"
                                         : std::filesystem::path(databaseUrl.substr(7));
        // Reached by "sqlite:" alone, where nothing follows the seven characters cut off above.
        if (path.empty())
            throw StoreError("the database URL sqlite: names no file");
        if (path.has_parent_path() && !createPrivateFolder(path.parent_path()))
            throw StoreError("cannot create the folder " + path.parent_path().string());
        // Created here, owner-only, before SQLite opens it: SQLite would make it (and its
        // -wal and -shm files, which take the database's mode) readable by everyone.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        else if (errno != EEXIST)
            throw StoreError("cannot create the SQLite database " + path.string());
        dialect.name = "sqlite";
        dialect.connect = [file = path.string()] { return openSqliteConnection(file); };
        dialect.backup = [source = path.string()](const std::string& file) {
            backupSqlite(source, file);
        };
        dialect.migrations = sqliteMigrations();
    } else {
        throw StoreError("the database URL must start with postgresql://, postgres:// or sqlite:");
    }
    return std::make_unique<SqlStore>(std::move(dialect));
}

} // namespace kestrim::sync
