/*
 * Checks the encrypted backup format and the way backup files reach the disk. The format tests
 * seal a small vault, then read it back intact or with bytes patched at fixed offsets, so they
 * depend on the header layout. The file tests write into a folder that initTestCase creates for
 * this process and cleanupTestCase removes. Tests that count leftover files use their own
 * subfolder, so that other files do not disturb the count.
 */
#include "transfer/backup.h"
#include "transfer/import.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

using kestrim::TokenEntry;
using kestrim::Vault;
using kestrim::transfer::BackupStatus;

// Test data columns are carried as QVariant, so their types are registered as meta-types. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(BackupStatus)

namespace {

// Cheap Argon2id costs keep the tests quick; the format stores whatever cost was used.
const kestrim::transfer::BackupKdfParameters kCheap{64, 1, 1};

// The second entry is parsed from raw JSON on purpose: it has a non-ASCII name, digits as a number
// and not as text, and a nested "note" object. A round trip that normalised or dropped fields
// would change it.
Vault sampleVault() {
    return Vault(std::vector<TokenEntry>{
        kestrim::makeTokenEntry("GitHub", "alice", "github.com", "JBSWY3DPEHPK3PXP", "SHA1", "6",
                                "30"),
        TokenEntry::parse(
            R"({"secret":"ONSWG4TFOQ","name":"Ärger ✓","digits":8,"note":{"kept":true}})"),
    });
}

// A file that cannot be opened gives an empty string, which then fails the comparison with the
// expected contents.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A failed encryption becomes an empty string, so callers notice it through their own checks on
// the bytes.
std::string encrypted(const Vault& vault, const char* password) {
    const auto bytes = kestrim::transfer::encryptBackup(vault, password, kCheap);
    return bytes.value_or(std::string());
}

} // namespace

class TestBackup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void roundTripKeepsEveryEntryAsStored();
    void eachBackupIsFreshlySalted();
    void refusesDamagedOrForeignBackups_data();
    void refusesDamagedOrForeignBackups();
    void importerReadsBackups();
    void writesAtomically();
    void failedWriteLeavesThePreviousFile_data();
    void failedWriteLeavesThePreviousFile();

private:
    std::filesystem::path m_dir;
};

// The process id keeps parallel runs apart, and remove_all clears what an earlier run with the
// same id may have left. Both applicationPid and tempPath are static and need no application
// object.
void TestBackup::initTestCase() {
    m_dir = std::filesystem::path(QDir::tempPath().toStdString()) /
            ("kestrim-backup-" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
}

// Runs after failed tests too. A failing check returns early and skips that test's own remove_all,
// so its subfolder is removed here.
void TestBackup::cleanupTestCase() {
    std::filesystem::remove_all(m_dir);
}

void TestBackup::roundTripKeepsEveryEntryAsStored() {
    const Vault vault = sampleVault();
    const std::string bytes = encrypted(vault, "correct horse");
    QVERIFY(bytes.starts_with("KESTRIMB"));
    // No secret and no name appears in the clear.
    QVERIFY(bytes.find("JBSWY3DP") == std::string::npos);
    QVERIFY(bytes.find("GitHub") == std::string::npos);
    const auto read = kestrim::transfer::decryptBackup(bytes, "correct horse");
    QCOMPARE(read.status, BackupStatus::Ok);
    // Compares the written documents, so field types, unknown fields and entry order count, not
    // just names and secrets.
    QCOMPARE(kestrim::writeVaultDocument(read.vault), kestrim::writeVaultDocument(vault));

    // An empty vault is a valid backup. Refused backups also return an empty vault, so the status
    // is what tells the two apart.
    const auto empty = kestrim::transfer::decryptBackup(encrypted(Vault{}, "pw"), "pw");
    QCOMPARE(empty.status, BackupStatus::Ok);
    QVERIFY(empty.vault.empty());
}

void TestBackup::eachBackupIsFreshlySalted() {
    const Vault vault = sampleVault();
    const std::string a = encrypted(vault, "pw");
    const std::string b = encrypted(vault, "pw");
    // With equal lengths, the differences found below must lie in the contents.
    QCOMPARE(a.size(), b.size());
    QVERIFY(a.substr(24, 28) != b.substr(24, 28)); // salt and nonce
    QVERIFY(a.substr(68) != b.substr(68));
}

// The patches use these header offsets: magic at 0, version at 8 and key derivation at 10 (two
// bytes each), then memory, iterations and parallelism at 12, 16 and 20 (four bytes each), with
// salt and nonce from 24 up to 52. Numbers are big-endian. Changing the layout means changing
// these rows.
void TestBackup::refusesDamagedOrForeignBackups_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<std::string>("password");
    QTest::addColumn<BackupStatus>("status");
    const std::string good = encrypted(sampleVault(), "pw");
    QVERIFY(!good.empty());
    // Works on a copy, so the rows do not affect one another; flipping the lowest bit guarantees a
    // different byte.
    auto flipped = [&](std::size_t at) {
        std::string copy = good;
        copy[at] = static_cast<char>(copy[at] ^ 0x01);
        return copy;
    };
    auto withU16 = [&](std::size_t at, std::uint16_t value) {
        std::string copy = good;
        copy[at] = static_cast<char>(value >> 8);
        copy[at + 1] = static_cast<char>(value & 0xFF);
        return copy;
    };
    // Writes the highest byte first, with shifts of 24, 16, 8 and 0: the value 2 at offset 16
    // becomes 00 00 00 02.
    auto withU32 = [&](std::size_t at, std::uint32_t value) {
        std::string copy = good;
        for (int i = 0; i < 4; ++i)
            copy[at + i] = static_cast<char>(value >> (24 - 8 * i));
        return copy;
    };
    QTest::newRow("wrong password") << good << std::string("pW") << BackupStatus::WrongPassword;
    QTest::newRow("empty password") << good << std::string() << BackupStatus::WrongPassword;
    // size / 2 + 34 is the midpoint between offset 68 and the end, as 68 + (size - 68) / 2. For
    // 300 bytes that is 184, well inside the ciphertext.
    QTest::newRow("ciphertext byte flipped")
        << flipped(good.size() / 2 + 34) << std::string("pw") << BackupStatus::Damaged;
    QTest::newRow("tag byte flipped")
        << flipped(good.size() - 1) << std::string("pw") << BackupStatus::Damaged;
    QTest::newRow("nonce byte flipped")
        << flipped(45) << std::string("pw") << BackupStatus::Damaged;
    // The salt feeds the key derivation, so a changed salt gives another key and looks like a
    // wrong password. The nonce does not, so the row above expects Damaged.
    QTest::newRow("salt byte flipped")
        << flipped(30) << std::string("pw") << BackupStatus::WrongPassword;
    // Two iterations are within the allowed range, so the header is accepted, but the key differs
    // from the one derived with a single iteration.
    QTest::newRow("cost changed") << withU32(16, 2) << std::string("pw")
                                  << BackupStatus::WrongPassword;
    // The header is still whole and the password still fits, but the sealed part has lost its last
    // 20 bytes.
    QTest::newRow("truncated") << good.substr(0, good.size() - 20) << std::string("pw")
                               << BackupStatus::Damaged;
    // Only two bytes remain after offset 68, so the length alone rules the file out, before the
    // password matters.
    QTest::newRow("header only") << good.substr(0, 70) << std::string("pw")
                                 << BackupStatus::Malformed;
    QTest::newRow("unknown version")
        << withU16(8, 2) << std::string("pw") << BackupStatus::UnsupportedVersion;
    QTest::newRow("unknown key derivation")
        << withU16(10, 7) << std::string("pw") << BackupStatus::Malformed;
    // Expecting Malformed and not WrongPassword means the cost is refused as a header value
    // instead of being used to derive a key.
    QTest::newRow("memory cost beyond the bound")
        << withU32(12, 0x7FFFFFFF) << std::string("pw") << BackupStatus::Malformed;
    QTest::newRow("no iterations")
        << withU32(16, 0) << std::string("pw") << BackupStatus::Malformed;
    QTest::newRow("no parallelism")
        << withU32(20, 0) << std::string("pw") << BackupStatus::Malformed;
    QTest::newRow("not a backup") << std::string("[]") << std::string("pw")
                                  << BackupStatus::NotABackup;
    // The magic is enough to recognise a backup, so the missing rest is Malformed, unlike the row
    // above, where the magic itself is absent.
    QTest::newRow("magic only") << std::string("KESTRIMB") << std::string("pw")
                                << BackupStatus::Malformed;
}

void TestBackup::refusesDamagedOrForeignBackups() {
    QFETCH(std::string, bytes);
    QFETCH(std::string, password);
    QFETCH(BackupStatus, status);
    const auto read = kestrim::transfer::decryptBackup(bytes, password);
    QCOMPARE(int(read.status), int(status));
    // A refusal must not hand over entries, not even when only the last byte is wrong.
    QVERIFY(read.vault.empty());
}

void TestBackup::importerReadsBackups() {
    const auto path = m_dir / "accounts.kestrim";
    QCOMPARE(kestrim::transfer::writeBackupFile(path, sampleVault(), "pw", kCheap),
             kestrim::transfer::FileStatus::Ok);
    using kestrim::transfer::ImportStatus;
    QCOMPARE(kestrim::transfer::readImportFile(path).status, ImportStatus::PasswordRequired);
    QCOMPARE(kestrim::transfer::readImportFile(path, "nope").status, ImportStatus::WrongPassword);
    const auto read = kestrim::transfer::readImportFile(path, "pw");
    QCOMPARE(read.status, ImportStatus::Ok);
    QCOMPARE(read.format, kestrim::transfer::ImportFormat::Backup);
    QCOMPARE(TokenEntry(read.preview.entries).dump(), TokenEntry(sampleVault().entries()).dump());
}

void TestBackup::writesAtomically() {
    const auto dir = m_dir / "atomic";
    std::filesystem::create_directories(dir);
    const auto path = dir / "replace.kestrim";
    const Vault first = sampleVault();
    Vault second = first;
    // One entry fewer makes the two versions distinguishable when the file is read back.
    second.removeAt(0);
    QCOMPARE(kestrim::transfer::writeBackupFile(path, first, "pw", kCheap),
             kestrim::transfer::FileStatus::Ok);
    QCOMPARE(kestrim::transfer::writeBackupFile(path, second, "pw", kCheap),
             kestrim::transfer::FileStatus::Ok);
    QCOMPARE(kestrim::transfer::decryptBackup(fileText(path), "pw").vault, second);
    // Only the owner may read or write the file. The mask leaves out the special bits such as
    // set-user-ID.
    QCOMPARE(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
             std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Only the target is left in the folder: no temporary file.
    QCOMPARE(int(std::distance(std::filesystem::directory_iterator(dir), {})), 1);
    std::filesystem::remove_all(dir);
}

void TestBackup::failedWriteLeavesThePreviousFile_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("disk full while writing") << QString("file-size-limit");
    QTest::newRow("target is a folder") << QString("folder");
    QTest::newRow("folder missing") << QString("no-folder");
}

void TestBackup::failedWriteLeavesThePreviousFile() {
    QFETCH(QString, fault);
    const auto dir = m_dir / "fault";
    std::filesystem::create_directories(dir);
    auto target = dir / "vault.kestrim";
    const std::string previous = encrypted(sampleVault(), "old");
    // The "inside" folder keeps the target from being empty and gives the check below something
    // that a careless replacement would destroy.
    if (fault == "folder") {
        std::filesystem::create_directories(target / "inside");
    } else if (fault == "no-folder") {
        target = dir / "missing" / "vault.kestrim";
    } else {
        std::ofstream(target, std::ios::binary) << previous;
    }
    // Two hundred entries make the new backup outgrow the old two-entry one by far more than the
    // 100 bytes of slack allowed below.
    Vault big;
    for (int i = 0; i < 200; ++i)
        big.append(kestrim::makeTokenEntry("Service " + std::to_string(i), "user", "", "ONSWG4TFOQ",
                                           "SHA1", "6", "30"));

    kestrim::transfer::FileStatus status;
    if (fault == "file-size-limit") {
        // The kernel refuses to let the file grow past the limit, as on a full disk.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default SIGXFSZ ends the process. When it is ignored, the write that crosses the
        // limit fails with an error that the code under test can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // Lowers only the soft limit, so the process may raise it again. If the old file has 400
        // bytes, files may grow to 500.
        limited.rlim_cur = previous.size() + 100;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        status = kestrim::transfer::writeBackupFile(target, big, "new", kCheap);
        // The limit covers the whole process, so it is lifted before any check on the result can
        // return early.
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, oldHandler);
    } else {
        status = kestrim::transfer::writeBackupFile(target, big, "new", kCheap);
    }
    QCOMPARE(status, kestrim::transfer::FileStatus::WriteFailed);
    if (fault == "file-size-limit")
        QCOMPARE(fileText(target), previous);
    else if (fault == "folder")
        QVERIFY(std::filesystem::is_directory(target / "inside"));
    else
        QVERIFY(!std::filesystem::exists(target.parent_path()));
    // Nothing else was left behind.
    std::size_t files = 0;
    for (const auto& item : std::filesystem::directory_iterator(dir)) {
        Q_UNUSED(item);
        ++files;
    }
    // The iterator does not descend, so a target that is a folder counts as one item. With the
    // parent folder missing nothing was created, hence 1 - 1 = 0.
    QCOMPARE(files, std::size_t(1) - (fault == "no-folder" ? 1 : 0));
    std::filesystem::remove_all(dir);
}

QTEST_APPLESS_MAIN(TestBackup)
#include "tst_backup.moc"
