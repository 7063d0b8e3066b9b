// The storage interface, one table run against SQLite and PostgreSQL: migrations, unique
// addresses, vault replacement (also when the writer is killed mid-way), token cascade,
// atomic counters under concurrent writers, purge and the operator's commands.
#include "server_test_support.h"

#include <QTest>
#include <algorithm>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kestrim::sync;

namespace {
constexpr std::int64_t kNow = 1'800'000'000;
}

class TstServerStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() {
        QTest::addColumn<QString>("backend");
        for (const char* backend : synctest::kBackends)
            QTest::newRow(backend) << QString(backend);
    }
    void migrationsAreVersioned();
    void accountsByKey();
    void vaultReplacedWhole();
    void killedWriterLeavesOldOrNew();
    void vaultVersions();
    void racingWritersOneWins();
    void tokensDieWithTheirAccount();
    void countersAreAtomic();
    void windowsAndPurge();
    void operatorCommands();
    void newFilesAreOwnerOnly();
    void passwordChecksCountedWithTheLock();
    void olderSchemaKeepsItsData();
    void endToEndCredentials();
    void upgradeIsOneConditionalWrite();
    void installationSecretIsShared();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Store> fresh() {
        QFETCH_GLOBAL(QString, backend);
        return synctest::freshStore(backend, m_dir);
    }
};

void TstServerStore::migrationsAreVersioned() {
    auto store = fresh();
    QVERIFY(store->createAccount("a@x", "a@x", "h", kNow));
    QCOMPARE(store->migrate(), 4); // again: nothing to do, data kept
    QVERIFY(store->findAccount("a@x"));
    QVERIFY(store->ping());
}

void TstServerStore::accountsByKey() {
    auto store = fresh();
    QCOMPARE(emailKey("  Ada@Example.ORG\t"), std::string("ada@example.org"));
    QCOMPARE(emailKey("ÄDA@x"), std::string("Äda@x")); // only ASCII letters fold
    const auto id = store->createAccount("ada@example.org", "Ada@Example.org", "hash", kNow);
    QVERIFY(id);
    QVERIFY(!store->createAccount("ada@example.org", "ADA@example.org", "other", kNow));
    const auto account = store->findAccount("ada@example.org");
    QVERIFY(account);
    QCOMPARE(account->id, *id);
    QCOMPARE(account->email, std::string("Ada@Example.org"));
    QCOMPARE(account->passwordHash, std::string("hash"));
    QVERIFY(!account->verified);
    QVERIFY(store->replaceUnverifiedPassword(*id, "hash 2"));
    QVERIFY(store->setVerified("ada@example.org"));
    QVERIFY(!store->replaceUnverifiedPassword(*id, "hash 3"));
    QCOMPARE(store->findAccount("ada@example.org")->passwordHash, std::string("hash 2"));
    QVERIFY(!store->findAccount("Ada@Example.org")); // keys are looked up as given
}

void TstServerStore::vaultReplacedWhole() {
    auto store = fresh();
    const auto id = *store->createAccount("a@x", "a@x", "h", kNow);
    QVERIFY(!store->loadVault(id).vault);
    std::string big;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < (4u << 20); ++i)
        big += alphabet[(i * 7919) % 64];
    QVERIFY(store->storeVault(id, big, "iv1", kNow));
    QVERIFY(store->storeVault(id, "small", "iv2", kNow + 1));
    QVERIFY(store->storeVault(id, big, "iv3", kNow + 2));
    const auto stored = store->loadVault(id);
    QVERIFY(stored.vault == big);
    QCOMPARE(*stored.iv, std::string("iv3"));
    QVERIFY(!store->storeVault(id + 1000, "x", "y", kNow)); // no such account
}

// A writer killed at an arbitrary moment while replacing vaults: the store holds one of the
// vaults it wrote, whole, with its own IV.
void TstServerStore::killedWriterLeavesOldOrNew() {
    QFETCH_GLOBAL(QString, backend);
    const QString file = m_dir.filePath(QStringLiteral("killed.db"));
    QFile::remove(file);
    const std::string url = backend == QLatin1String("sqlite") ? "sqlite:" + file.toStdString()
                                                               : synctest::postgresUrl();
    std::int64_t id;
    {
        auto store = backend == QLatin1String("sqlite") ? openStore(url, {})
                                                        : synctest::freshStore(backend, m_dir);
        store->migrate();
        id = *store->createAccount("k@x", "k@x", "h", kNow);
        QVERIFY(store->storeVault(id, std::string(1 << 16, 'A'), "ivA", kNow));
    }
    int ready[2];
    QCOMPARE(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        auto store = openStore(url, {});
        const std::string a(1 << 16, 'A');
        const std::string b(1 << 20, 'B');
        for (long i = 0;; ++i) {
            store->storeVault(id, i % 2 ? a : b, i % 2 ? "ivA" : "ivB", kNow);
            if (i == 3)
                (void)!write(ready[1], "x", 1);
        }
    }
    char byte;
    QCOMPARE(read(ready[0], &byte, 1), ssize_t(1)); // the writer is in its loop
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    close(ready[1]);
    auto store = openStore(url, {});
    const auto stored = store->loadVault(id);
    QVERIFY(stored.vault && stored.iv);
    if (*stored.iv == "ivA")
        QVERIFY(*stored.vault == std::string(1 << 16, 'A'));
    else
        QVERIFY(*stored.iv == "ivB" && *stored.vault == std::string(1 << 20, 'B'));
}

// Each change of the vault counts its version up; a write that expects another version, or that
// finds no account, changes nothing; a password reset clears the vault as a change too.
void TstServerStore::vaultVersions() {
    auto store = fresh();
    const auto id = *store->createAccount("a@x", "a@x", "h", kNow);
    QCOMPARE(store->loadVault(id).version, std::int64_t{0});
    const auto expectWrite = [&](const VaultWrite& write, VaultWrite::Status status,
                                 std::int64_t version) {
        QCOMPARE(int(write.status), int(status));
        QCOMPARE(write.version, version);
    };
    expectWrite(store->storeVault(id, "v1", "i1", kNow, 0), VaultWrite::Status::Stored, 1);
    expectWrite(store->storeVault(id, "v2", "i2", kNow), VaultWrite::Status::Stored, 2);
    expectWrite(store->storeVault(id, "stale", "s", kNow, 1), VaultWrite::Status::Conflict, 2);
    expectWrite(store->storeVault(id, "ahead", "a", kNow, 3), VaultWrite::Status::Conflict, 2);
    auto stored = store->loadVault(id);
    QCOMPARE(stored.vault.value_or(""), std::string("v2"));
    QCOMPARE(stored.iv.value_or(""), std::string("i2"));
    QCOMPARE(stored.version, std::int64_t{2});
    expectWrite(store->storeVault(id + 1000, "x", "y", kNow, 2), VaultWrite::Status::Gone, 0);

    store->replaceToken(id, TokenKind::Reset, "t", kNow + 60);
    QVERIFY(store->resetPassword(id, "a@x", "t", "h2", kNow));
    stored = store->loadVault(id);
    QVERIFY(!stored.vault);
    QCOMPARE(stored.version, std::int64_t{3});
    expectWrite(store->storeVault(id, "late", "l", kNow, 2), VaultWrite::Status::Conflict, 3);
}

// Writers that all read the same version race: exactly one stores, every other one learns the
// version it lost to, and the stored vault is whole (the winner's vault with the winner's IV).
void TstServerStore::racingWritersOneWins() {
    auto store = fresh();
    const auto id = *store->createAccount("a@x", "a@x", "h", kNow);
    constexpr int kWriters = 8;
    for (int round = 0; round < 5; ++round) {
        const std::int64_t base = store->loadVault(id).version;
        std::vector<VaultWrite> results(kWriters);
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                const std::string mark = std::to_string(round) + "-" + std::to_string(w);
                results[std::size_t(w)] = store->storeVault(
                    id, std::string(4096, char('A' + w)) + mark, "iv" + mark, kNow, base);
            });
        }
        for (auto& writer : writers)
            writer.join();
        int winner = -1;
        for (int w = 0; w < kWriters; ++w) {
            const VaultWrite& result = results[std::size_t(w)];
            QCOMPARE(result.version, base + 1);
            if (result.status == VaultWrite::Status::Stored) {
                QCOMPARE(winner, -1);
                winner = w;
            } else {
                QCOMPARE(int(result.status), int(VaultWrite::Status::Conflict));
            }
        }
        QVERIFY(winner >= 0);
        const std::string mark = std::to_string(round) + "-" + std::to_string(winner);
        const auto stored = store->loadVault(id);
        QCOMPARE(stored.vault.value_or(""), std::string(4096, char('A' + winner)) + mark);
        QCOMPARE(stored.iv.value_or(""), "iv" + mark);
        QCOMPARE(stored.version, base + 1);
    }
}

void TstServerStore::tokensDieWithTheirAccount() {
    auto store = fresh();
    const auto id = *store->createAccount("a@x", "a@x", "h", kNow);
    store->replaceToken(id, TokenKind::Reset, "r1", kNow + 60);
    store->replaceToken(id, TokenKind::Verify, "v1", kNow + 60);
    QVERIFY(store->hasResetToken(id, "r1", kNow));
    store->replaceToken(id, TokenKind::Reset, "r2", kNow + 60); // replaces r1, not v1
    QVERIFY(!store->hasResetToken(id, "r1", kNow));
    QVERIFY(store->hasResetToken(id, "r2", kNow));
    QVERIFY(!store->hasResetToken(id, "r2", kNow + 60)); // expired
    QVERIFY(store->changePassword(id, "new"));
    QVERIFY(!store->hasResetToken(id, "r2", kNow)); // died with the old password
    QVERIFY(store->deleteAccount(id));
    QVERIFY(!store->verifyWithToken("v1", kNow)); // went with the account
    const auto again = *store->createAccount("a@x", "a@x", "h", kNow);
    store->replaceToken(again, TokenKind::Verify, "v1", kNow + 60); // the hash is free again
    QVERIFY(store->verifyWithToken("v1", kNow));
    QVERIFY(store->findAccount("a@x")->verified);
}

// Request and failure counters from many connections at once lose no update.
void TstServerStore::countersAreAtomic() {
    auto store = fresh();
    constexpr int threads = 6;
    constexpr int each = 40;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < each; ++i) {
                store->countRequest("192.0.2.1", "api", kNow, 60);
                store->recordFailure("a@x", "192.0.2.1", kNow, 900);
            }
        });
    for (auto& worker : workers)
        worker.join();
    QCOMPARE(store->countRequest("192.0.2.1", "api", kNow, 60).hits,
             std::int64_t(threads * each + 1));
    QCOMPARE(store->recordFailure("a@x", "192.0.2.1", kNow, 900), std::int64_t(threads * each + 1));
}

void TstServerStore::windowsAndPurge() {
    auto store = fresh();
    QCOMPARE(store->countRequest("c", "api", kNow, 60).hits, 1);
    QCOMPARE(store->countRequest("c", "mail", kNow, 3600).hits, 1); // buckets apart
    QCOMPARE(store->countRequest("c", "api", kNow + 59, 60).hits, 2);
    const auto next = store->countRequest("c", "api", kNow + 60, 60);
    QCOMPARE(next.hits, 1);
    QCOMPARE(next.windowStart, kNow + 60);

    QVERIFY(!store->lockedUntil("a@x", "c"));
    QCOMPARE(store->recordFailure("a@x", "c", kNow, 900), 1);
    QCOMPARE(store->recordFailure("a@x", "d", kNow, 900), 1); // addresses apart
    store->lock("a@x", "c", kNow + 900);
    QCOMPARE(*store->lockedUntil("a@x", "c"), kNow + 900);
    QCOMPARE(store->counts(kNow).lockedAddresses, 1);

    const auto id = *store->createAccount("a@x", "a@x", "h", kNow);
    store->replaceToken(id, TokenKind::Reset, "r", kNow + 60);
    store->purge(kNow + 3600, kNow + 3600 - 3600);
    QVERIFY(!store->hasResetToken(id, "r", kNow)); // expired tokens are gone for good
    QVERIFY(!store->lockedUntil("a@x", "c"));
    QCOMPARE(store->countRequest("c", "mail", kNow + 3600, 3600).hits, 1);
}

void TstServerStore::operatorCommands() {
    auto store = fresh();
    const auto a = *store->createAccount("a@x", "A@x", "h", kNow);
    store->createAccount("b@x", "b@x", "h", kNow + 60);
    store->storeVault(a, "v", "i", kNow + 120);
    QVERIFY(store->setVerified("a@x"));
    QVERIFY(!store->setVerified("nobody@x"));
    store->recordFailure("b@x", "c", kNow, 900);
    store->lock("b@x", "c", kNow + 900);
    const auto list = store->listAccounts();
    QCOMPARE(list.size(), std::size_t(2));
    QCOMPARE(list[0].email, std::string("A@x"));
    QVERIFY(list[0].verified && list[0].hasVault);
    QCOMPARE(list[0].vaultUpdatedAt, kNow + 120);
    QVERIFY(!list[1].verified && !list[1].hasVault);
    auto counts = store->counts(kNow);
    QCOMPARE(counts.accounts, 2);
    QCOMPARE(counts.verified, 1);
    QCOMPARE(counts.vaults, 1);
    QCOMPARE(counts.lockedAddresses, 1);
    QCOMPARE(store->unlock("b@x"), 1);
    QVERIFY(store->deleteAccountByKey("a@x"));
    QVERIFY(!store->deleteAccountByKey("a@x"));
    counts = store->counts(kNow);
    QCOMPARE(counts.accounts, 1);
    QCOMPARE(counts.lockedAddresses, 0);
}

// The data folder (and any missing parent) and the SQLite files made by the service are the
// owner's only, whatever the umask; an existing folder is left as it is.
void TstServerStore::newFilesAreOwnerOnly() {
    QFETCH_GLOBAL(QString, backend);
    if (backend != QLatin1String("sqlite"))
        QSKIP("files of SQLite only");
    const mode_t saved = umask(022);
    const std::string parent = m_dir.filePath(QStringLiteral("perm")).toStdString();
    const std::string data = parent + "/data";
    auto store = openStore({}, data);
    store->migrate();
    QVERIFY(store->createAccount("a@x", "a@x", "h", kNow)); // the WAL files exist from here
    umask(saved);
    const auto mode = [](const std::string& path) {
        struct stat info {};
        if (stat(path.c_str(), &info) != 0)
            return QStringLiteral("missing");
        return QString::number(info.st_mode & 0777, 8);
    };
    QCOMPARE(mode(parent), QStringLiteral("700"));
    QCOMPARE(mode(data), QStringLiteral("700"));
    for (const char* file : {"/kestrim-sync.db", "/kestrim-sync.db-wal", "/kestrim-sync.db-shm"})
        QCOMPARE(mode(data + file), QStringLiteral("600"));

    // A folder the operator made keeps its mode.
    const std::string own = m_dir.filePath(QStringLiteral("own")).toStdString();
    QVERIFY(mkdir(own.c_str(), 0750) == 0);
    openStore({}, own)->migrate();
    QCOMPARE(mode(own), QStringLiteral("750"));
    QCOMPARE(mode(own + "/kestrim-sync.db"), QStringLiteral("600"));
}

// The count of password checks and the lock are one statement: concurrent callers get
// distinct counts, the one reaching the limit sets the lock, later ones see it; a lapsed lock
// starts afresh.
void TstServerStore::passwordChecksCountedWithTheLock() {
    auto store = fresh();
    constexpr int threads = 6;
    constexpr int each = 10;
    std::mutex mutex;
    std::vector<std::int64_t> seen;
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < each; ++i) {
                const auto attempt = store->countAttempt("a@x", "c", kNow, 900, 5, 900);
                std::lock_guard lock(mutex);
                seen.push_back(attempt.attempts);
                if (attempt.attempts >= 5 && attempt.lockedUntil != kNow + 900)
                    seen.push_back(-1); // counted past the limit without the lock
            }
        });
    for (auto& worker : workers)
        worker.join();
    std::sort(seen.begin(), seen.end());
    QCOMPARE(seen.size(), std::size_t(threads * each));
    for (std::size_t i = 0; i < seen.size(); ++i)
        QCOMPARE(seen[i], std::int64_t(i + 1));
    QCOMPARE(*store->lockedUntil("a@x", "c"), kNow + 900);
    // Below the limit nothing is locked; after the lock the count starts again.
    QCOMPARE(store->countAttempt("a@x", "d", kNow, 900, 5, 900).lockedUntil, 0);
    const auto after = store->countAttempt("a@x", "c", kNow + 900, 900, 5, 900);
    QCOMPARE(after.attempts, 1);
    QCOMPARE(after.lockedUntil, 0);
}

QTEST_APPLESS_MAIN(TstServerStore)
#include "tst_server_store.moc"

// A database made by the release before end-to-end accounts (schema 3) comes up to date with its
// accounts, hashes and vaults as they were: old-protocol accounts, nothing of the new columns.
void TstServerStore::olderSchemaKeepsItsData() {
    QFETCH_GLOBAL(QString, backend);
    SqlDialect older;
    older.name = backend.toStdString();
    std::string sqliteFile;
    if (backend == QLatin1String("postgresql")) {
        const std::string url = synctest::postgresUrl();
        openPostgresConnection(url)->executeScript(
            "DROP TABLE IF EXISTS accounts, tokens, lockouts, rate_limits, known_clients,"
            " service_secrets, schema_migrations CASCADE");
        older.connect = [url] { return openPostgresConnection(url); };
        older.migrations = postgresMigrations();
    } else {
        sqliteFile = m_dir.filePath(QStringLiteral("schema3.db")).toStdString();
        older.connect = [sqliteFile] { return openSqliteConnection(sqliteFile); };
        older.migrations = sqliteMigrations();
    }
    older.migrations.resize(3);
    {
        SqlStore store(older);
        QCOMPARE(store.migrate(), 3);
        // As that release wrote it (its statements would not know today's columns).
        older.connect()->execute(
            "INSERT INTO accounts (email_key, email, password_hash, verified, created_at, vault,"
            " iv, vault_updated_at, vault_version)"
            " VALUES ('a@x', 'A@x', '$argon2id$old', 1, $1, 'dmF1bHQ=', 'aXY=', $1, 1)",
            {kNow});
    }
    auto store = backend == QLatin1String("postgresql") ? openStore(synctest::postgresUrl(), {})
                                                        : openStore("sqlite:" + sqliteFile, {});
    QCOMPARE(store->migrate(), 4);
    const auto account = store->findAccount("a@x");
    QVERIFY(account);
    QCOMPARE(account->email, std::string("A@x"));
    QCOMPARE(account->passwordHash, std::string("$argon2id$old"));
    QVERIFY(!account->keys);
    const auto vault = store->loadVault(account->id);
    QCOMPARE(vault.vault, std::optional<std::string>("dmF1bHQ="));
    QCOMPARE(vault.iv, std::optional<std::string>("aXY="));
    QCOMPARE(vault.version, std::int64_t(1));
}

namespace {
KeyRecord keysNamed(const std::string& tag) {
    return {"hash-" + tag, "salt-" + tag, 64, 1, 1, "wrapped-" + tag};
}
} // namespace

// Credentials of either protocol are written whole: setting one kind clears the other, and a
// change sent for one protocol never lands on an account of the other.
void TstServerStore::endToEndCredentials() {
    auto store = fresh();
    const auto id = *store->createAccount("a@x", "a@x", "", kNow, keysNamed("1"));
    QCOMPARE(store->findAccount("a@x")->keys, std::optional(keysNamed("1")));
    QCOMPARE(store->findAccount("a@x")->passwordHash, std::string());

    QVERIFY(!store->changePassword(id, "argon2 hash")); // an old-protocol change: refused
    QCOMPARE(store->findAccount("a@x")->keys, std::optional(keysNamed("1")));
    QVERIFY(store->changePassword(id, "", keysNamed("2")));
    QCOMPARE(store->findAccount("a@x")->keys, std::optional(keysNamed("2")));
    store->updatePasswordHash(id, "rehash"); // only ever for old-protocol accounts
    QCOMPARE(store->findAccount("a@x")->passwordHash, std::string());

    // A repeated sign-up with the old protocol makes an unverified account old-protocol again.
    QVERIFY(store->replaceUnverifiedPassword(id, "argon2 hash"));
    QVERIFY(!store->findAccount("a@x")->keys);
    QVERIFY(!store->changePassword(id, "", keysNamed("3"))); // an end-to-end change: refused
    QCOMPARE(store->findAccount("a@x")->passwordHash, std::string("argon2 hash"));

    // A reset sets either kind.
    store->replaceToken(id, TokenKind::Reset, "t", kNow + 60);
    QVERIFY(store->resetPassword(id, "a@x", "t", "", kNow, keysNamed("4")));
    QCOMPARE(store->findAccount("a@x")->keys, std::optional(keysNamed("4")));
    QVERIFY(store->findAccount("a@x")->verified);
}

// The upgrade changes credentials and vault in one statement, only from the version it was
// based on and only once.
void TstServerStore::upgradeIsOneConditionalWrite() {
    auto store = fresh();
    const auto id = *store->createAccount("a@x", "a@x", "argon2 hash", kNow);
    QCOMPARE(store->storeVault(id, "old", "iv", kNow).version, std::int64_t(1));

    const auto stale = store->upgradeAccount(id, keysNamed("1"), "new", "iv2", kNow, 0);
    QCOMPARE(stale.status, VaultWrite::Status::Conflict);
    QCOMPARE(stale.version, std::int64_t(1));
    QVERIFY(!store->findAccount("a@x")->keys);
    QCOMPARE(store->loadVault(id).vault, std::optional<std::string>("old"));

    const auto done = store->upgradeAccount(id, keysNamed("1"), "new", "iv2", kNow, 1);
    QCOMPARE(done.status, VaultWrite::Status::Stored);
    QCOMPARE(done.version, std::int64_t(2));
    const auto account = store->findAccount("a@x");
    QCOMPARE(account->keys, std::optional(keysNamed("1")));
    QCOMPARE(account->passwordHash, std::string());
    QCOMPARE(store->loadVault(id).vault, std::optional<std::string>("new"));
    QCOMPARE(store->loadVault(id).iv, std::optional<std::string>("iv2"));

    // Once only, with or without a base version.
    QCOMPARE(store->upgradeAccount(id, keysNamed("2"), "x", "y", kNow, std::nullopt).status,
             VaultWrite::Status::Gone);
    QCOMPARE(store->findAccount("a@x")->keys, std::optional(keysNamed("1")));

    // An account without a vault moves without one.
    const auto empty = *store->createAccount("b@x", "b@x", "argon2 hash", kNow);
    QVERIFY(store->upgradeAccount(empty, keysNamed("3"), std::nullopt, std::nullopt, kNow, 0));
    QVERIFY(!store->loadVault(empty).vault);
}

// The first candidate stored wins, for every later caller (another instance on the same
// database included).
void TstServerStore::installationSecretIsShared() {
    auto store = fresh();
    const std::string first = store->installationSecret("name", "one");
    QCOMPARE(store->installationSecret("name", "two"), first);
    QCOMPARE(store->installationSecret("other", "three"), std::string("three"));
}
