#include "server/store/sql_store.h"

#include <filesystem>

namespace kestrim::sync {

std::unique_ptr<Store> openStore(const std::string& databaseUrl, const std::string& dataDir) {
    SqlDialect dialect;
    if (databaseUrl.starts_with("postgresql://") || databaseUrl.starts_with("postgres://")) {
        dialect.name = "postgresql";
        dialect.connect = [databaseUrl] { return openPostgresConnection(databaseUrl); };
        dialect.migrations = postgresMigrations();
        dialect.migrationLock = "SELECT pg_advisory_xact_lock(727172)";
    } else if (databaseUrl.empty() || databaseUrl.starts_with("sqlite:")) {
        std::filesystem::path path = databaseUrl.empty()
                                         ? std::filesystem::path(dataDir) / "kestrim-sync.db"
                                         : std::filesystem::path(databaseUrl.substr(7));
        if (path.empty())
            throw StoreError("the database URL sqlite: names no file");
        std::error_code error;
        if (path.has_parent_path())
            std::filesystem::create_directories(path.parent_path(), error);
        dialect.name = "sqlite";
        dialect.connect = [file = path.string()] { return openSqliteConnection(file); };
        dialect.migrations = sqliteMigrations();
    } else {
        throw StoreError("the database URL must start with postgresql://, postgres:// or sqlite:");
    }
    return std::make_unique<SqlStore>(std::move(dialect));
}

} // namespace kestrim::sync
