/*
 * Drives the three ways a secret can leave the app (encrypted backup, plain link file, QR code)
 * through their controllers and checks what reaches the disk or the screen. Each test builds a
 * Fixture, which loads a four-entry vault into a HomeScreen and connects the controllers to it and
 * to one scripted verification service. A test first queues the service's answers, then asks for
 * and confirms an export, and only then saves to a path in a temporary folder. Results are read
 * back with the app's own decrypting, importing and link parsing functions, or from the
 * controllers' state, errors and messages. The failure tests also check that an earlier file at
 * the target path survives.
 */
#include "gate/fake_verification.h"
#include "l10n/app_localizations_en.h"
#include "storage/memory_store.h"
#include "transfer/backup.h"
#include "transfer/import.h"
#include "transfer/otpauth.h"
#include "ui/backup_controller.h"
#include "ui/home_screen.h"
#include "ui/plain_export_controller.h"
#include "ui/qr_reveal_controller.h"
#include "ui/vault_session.h"
#include "ui_test_support.h"

#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <qcoro/qcorotask.h>
#include <sys/resource.h>

using kestrim::BackupController;
using kestrim::HomeScreen;
using kestrim::PlainExportController;
using kestrim::QrRevealController;
using QrState = kestrim::QrRevealController::QrState;
using gatetest::FakeVerification;
using kestrim::VerificationOutcome;
using kestrim::VerificationReply;

namespace {

// Three accounts, one member the app does not read, and one entry without a usable secret.
const QString kVault = QStringLiteral(
    R"([{"name":"GitHub","username":"me@example.com","issuer":"github.com","secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ","note":"kept"},)"
    R"({"name":"Bank","username":"","issuer":"","secret":"JBSWY3DPEHPK3PXP","algorithm":"SHA256","digits":"8","period":"60"},)"
    R"({"name":"Broken","username":"","issuer":"","secret":""},)"
    R"({"name":"","username":"x","issuer":"mail.example","secret":"MZXW6YTB"}])");

// Cheap key derivation, so that the tests do not spend 64 MiB per backup.
constexpr kestrim::transfer::BackupKdfParameters kCheap{64, 1, 1};

// Gives an empty array both for an empty file and for one that cannot be opened. The tests compare
// the result with content that is not empty, so a file that has vanished fails the comparison too.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly cuts an existing file to nothing first. The QFile is flushed and closed
// when it goes out of scope, so the bytes are on disk once the function returns.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The transfer functions and the permission checks take standard paths, while the controllers and
// QFile take QString.
std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(path.toStdString());
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order of
// declaration. A slot whose name ends in _data fills the table for the test of the same name,
// which then runs once for each row.
class TestExportController : public QObject {
    Q_OBJECT

    struct Fixture {
        // Members are destroyed in reverse order of declaration. The store, preferences, texts and
        // verification service therefore come first: the vault session, the home screen and the
        // controllers are handed references or pointers to them and have to be gone before they
        // are.
        kestrim::MemoryStore store;
        uitest::MemoryPreferences preferences;
        kestrim::AppLocalizationsEn texts;
        FakeVerification verification;
        std::unique_ptr<kestrim::VaultSession> vault;
        std::unique_ptr<HomeScreen> home;
        std::unique_ptr<BackupController> backupController;
        std::unique_ptr<PlainExportController> plainExport;
        std::unique_ptr<QrRevealController> qr;

        // Passing false gives the controllers a null verifier, which stands for a system without
        // any verification service. That differs from a service that is there but supports
        // nothing, which tests script through the fake's fields.
        explicit Fixture(bool withVerification = true) {
            // The vault text has to be in the store before startUp runs, since the session and the
            // home screen get their entries from there.
            store.setValue(QStringLiteral("local_vault"), kVault);
            home.reset(); // before the vault it works on
            vault = std::make_unique<kestrim::VaultSession>(store, preferences);
            home = std::make_unique<HomeScreen>(*vault, preferences, texts);
            // The start-up is a coroutine. Waiting for it here means that each test begins with
            // the entries loaded, so indexes such as 1 for "Bank" are valid at once.
            QCoro::waitFor(home->startUp());
            kestrim::UserVerification* verifier = withVerification ? &verification : nullptr;
            backupController = std::make_unique<BackupController>(texts, verifier);
            plainExport = std::make_unique<PlainExportController>(texts, verifier);
            qr = std::make_unique<QrRevealController>(texts, verifier);
            // The three controllers share a base class for what they have in common: the vault to
            // read from and the place for messages. They all report to the home screen's messages,
            // which is why tests look for success texts there.
            for (kestrim::ExportControllerBase* exporter :
                 {static_cast<kestrim::ExportControllerBase*>(backupController.get()),
                  static_cast<kestrim::ExportControllerBase*>(plainExport.get()),
                  static_cast<kestrim::ExportControllerBase*>(qr.get())}) {
                exporter->setVault(vault.get());
                exporter->setMessages(home->messages());
            }
            // Only the QR controller needs the entry dialog, to find out which entry is being
            // edited in requestQrForEditedEntry.
            qr->setEntryDialog(home->entryDialog());
            backupController->setBackupKdf(kCheap);
        }
        // Sets the two fields without checking them; the check comes with checkBackupPasswords or
        // with the backup itself.
        void setPasswords(const QString& password, const QString& confirmation) {
            backupController->setBackupPassword(password);
            backupController->setBackupConfirmation(confirmation);
        }
        // The user confirms and passes the verification.
        void verifyNext() {
            // Queues one answer for one question. A question that finds no queued answer is
            // treated as not verified, so a test that forgets this step sees a refused export.
            verification.outcomes << VerificationReply<VerificationOutcome>::success(
                VerificationOutcome::Verified);
        }
        // Runs the whole backup in the order the dialog uses: the answer is queued, the
        // confirmation asks for it, and the file is written last. Returns what saveBackup reports,
        // so false covers refused passwords as well as a failed write.
        bool backup(const QString& path) {
            verifyNext();
            backupController->confirmBackup();
            // saveBackup is a coroutine, unlike savePlainExport, which returns its result
            // directly. waitFor runs the event loop until the backup has ended.
            return QCoro::waitFor(backupController->saveBackup(path));
        }
        // Leaves the controller ready to write one file. The next savePlainExport uses that
        // permission up, so a test that writes twice has to call this twice.
        void confirmPlainExport() {
            verifyNext();
            plainExport->confirmPlainExport();
        }
    };

private slots:
    // Qt Test calls this before each test function and before each row of a table, so no row can
    // see a file that an earlier row wrote.
    void init();

    void backupReadsBackAsTheVault();
    void backupPasswordsAreChecked_data();
    void backupPasswordsAreChecked();
    void failedBackupKeepsThePreviousFile_data();
    void failedBackupKeepsThePreviousFile();
    void defaultFileNamesCarryTheDate();

    void plainExportOnlyAfterConfirmation_data();
    void plainExportOnlyAfterConfirmation();
    void plainExportWritesEveryUsableAccount();
    void failedPlainExportKeepsThePreviousFile();

    void secretsLeaveOnlyAfterVerification_data();
    void secretsLeaveOnlyAfterVerification();
    void qrShownOnlyAfterVerification_data();
    void qrShownOnlyAfterVerification();
    void qrHiddenWhenTheApplicationGoesInactive();
    void lateVerificationAfterCloseShowsNothing();
    void qrForTheEditedEntry();
    void qrRefusedForAnEntryWithoutSecret();

private:
    // Deletes its folder with everything in it when it is replaced in init or destroyed with the
    // test object.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestExportController::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Follows one backup from the dialog to the file and back, then checks that a changed vault does
// not affect what was saved.
void TestExportController::backupReadsBackAsTheVault() {
    Fixture f;
    const QString path = m_dir->filePath(QStringLiteral("accounts.kestrim"));
    // The spy has to exist before the backup runs, because it records only signals sent after it
    // was made.
    QSignalSpy finished(f.backupController.get(), &BackupController::backupFinished);
    f.setPasswords(QStringLiteral("correct horse"), QStringLiteral("correct horse"));
    QVERIFY(f.backup(path));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(f.home->messages()->text(), f.texts.backupSaved(QStringLiteral("accounts.kestrim")));
    // The password does not stay in the dialog after a backup.
    QVERIFY(f.backupController->backupPassword().isEmpty());
    QVERIFY(f.backupController->backupConfirmation().isEmpty());

    // Decrypts the file directly first, apart from the importer, so that a fault in the format can
    // be told from a fault in the import.
    const QByteArray bytes = fileBytes(path);
    const auto read = kestrim::transfer::decryptBackup(bytes.toStdString(), "correct horse");
    QCOMPARE(read.status, kestrim::transfer::BackupStatus::Ok);
    // Every entry, in order, every member kept.
    QCOMPARE(read.vault, f.home->vault());
    // A password that differs in its last letter only has to be reported as wrong, and not as a
    // damaged file.
    QCOMPARE(kestrim::transfer::decryptBackup(bytes.toStdString(), "correct horsf").status,
             kestrim::transfer::BackupStatus::WrongPassword);
    // Masking with perms::all leaves the permission bits alone, and the comparison is exact: the
    // file has to be readable and writable for its owner (0600), and one extra bit for the group
    // or others fails the test.
    QCOMPARE(std::filesystem::status(fsPath(path)).permissions() & std::filesystem::perms::all,
             std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The importer reads it, also once the vault has changed since.
    f.home->deleteEntry(0);
    // Entry 0, GitHub, has just been deleted from the vault, so "Bank" is now first there. Finding
    // "GitHub" at the front of the preview shows that the entries come from the file.
    const auto imported = kestrim::transfer::readImportFile(fsPath(path), "correct horse");
    QCOMPARE(imported.status, kestrim::transfer::ImportStatus::Ok);
    QCOMPARE(imported.format, kestrim::transfer::ImportFormat::Backup);
    QCOMPARE(kestrim::memberText(imported.preview.entries.front(), "name"), std::string("GitHub"));
    QCOMPARE(kestrim::transfer::readImportFile(fsPath(path), "wrong password").status,
             kestrim::transfer::ImportStatus::WrongPassword);
}

void TestExportController::backupPasswordsAreChecked_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("error"); // empty: accepted

    // The table is filled before a Fixture exists, so the expected texts come from a separate
    // object of the same language.
    const kestrim::AppLocalizationsEn en;
    QTest::newRow("empty") << QString() << QString() << en.backupPasswordEmpty();
    // The two fields differ here as well, yet the expected error is the one for an empty password:
    // that check comes before the comparison.
    QTest::newRow("empty, confirmation typed")
        << QString() << "abcdefgh" << en.backupPasswordEmpty();
    // Both fields match, so the length is the only reason to refuse: seven characters are one
    // short of the minimum of eight.
    QTest::newRow("seven characters") << "abcdefg"
                                      << "abcdefg" << en.passwordTooShort();
    // Long enough, and different only in the case of the last letter, so the comparison has to
    // respect case.
    QTest::newRow("mismatch") << "abcdefgh"
                              << "abcdefgH" << en.passwordsDoNotMatch();
    QTest::newRow("confirmation missing") << "abcdefgh" << QString() << en.passwordsDoNotMatch();
    // Nine characters against eight. If spaces were trimmed before comparing, the two would match
    // and the row would fail.
    QTest::newRow("trailing space counts") << "abcdefgh "
                                           << "abcdefgh" << en.passwordsDoNotMatch();
    // Exactly the minimum length is accepted.
    QTest::newRow("eight characters") << "abcdefgh"
                                      << "abcdefgh" << QString();
    // Characters outside the basic plane count once each.
    QTest::newRow("eight emoji") << QStringLiteral("😀😀😀😀😀😀😀😀") << QStringLiteral("😀😀😀😀😀😀😀😀")
                                 << QString();
    // Each emoji takes two UTF-16 units, so QString::size() gives 8 for these four and a check
    // built on it would let them pass. Counted as characters they are 4, which is too short.
    QTest::newRow("four emoji") << QStringLiteral("😀😀😀😀") << QStringLiteral("😀😀😀😀")
                                << en.passwordTooShort();
}

// An empty error column means that the row is accepted, so error.isEmpty() serves as the expected
// result of the check, of the backup and of the file's existence.
void TestExportController::backupPasswordsAreChecked() {
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(QString, error);
    Fixture f;
    const QString path = m_dir->filePath(QStringLiteral("checked.kestrim"));
    // The passwords are checked on their own first, as the dialog can do before it asks for
    // anything. The backup further down also gets a positive verification in the refused rows, so
    // the passwords alone must stop it there.
    f.setPasswords(password, confirmation);
    QCOMPARE(f.backupController->checkBackupPasswords(), error.isEmpty());
    QCOMPARE(f.backupController->backupError(), error);
    // Writing checks again: nothing is written under a password that does not pass.
    QCOMPARE(f.backup(path), error.isEmpty());
    QCOMPARE(QFile::exists(path), error.isEmpty());
    // A refused row has to keep the error beside the fields and must not put anything in the home
    // screen's messages.
    if (!error.isEmpty()) {
        QCOMPARE(f.backupController->backupError(), error);
        QVERIFY(f.home->messages()->text().isEmpty());
    }
}

void TestExportController::failedBackupKeepsThePreviousFile_data() {
    // The word tells the test how to make the write fail. Each case breaks at a different point:
    // while bytes are written, when the target is to be replaced, when a file is to be created in
    // its folder, or before there is a path at all.
    QTest::addColumn<QString>("fault");
    QTest::newRow("disk full while writing") << QStringLiteral("file-size-limit");
    QTest::newRow("target is a folder") << QStringLiteral("folder");
    QTest::newRow("folder missing") << QStringLiteral("no-folder");
    QTest::newRow("not a local file") << QStringLiteral("no-path");
}

// Whatever goes wrong, the result has to be the same: false, one finished signal with false, the
// general error text, and a controller that is ready for another try.
void TestExportController::failedBackupKeepsThePreviousFile() {
    QFETCH(QString, fault);
    Fixture f;
    QString target = m_dir->filePath(QStringLiteral("previous.kestrim"));
    const QByteArray previous("an earlier backup that must survive");
    // The subfolder gives the target folder some content, so the check at the end can tell whether
    // it was left alone.
    if (fault == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
    else if (fault == QLatin1String("no-folder"))
        target = m_dir->filePath(QStringLiteral("missing/previous.kestrim"));
    else if (fault == QLatin1String("no-path"))
        target.clear();
    else
        writeBytes(target, previous);

    // Long enough and equal, so the password check passes and the failure can only come from the
    // target.
    f.setPasswords(QStringLiteral("backup password"), QStringLiteral("backup password"));
    QSignalSpy finished(f.backupController.get(), &BackupController::backupFinished);
    // Starts as true, so the check below passes only if the backup itself reported false.
    bool ok = true;
    if (fault == QLatin1String("file-size-limit")) {
        // The kernel refuses to let any file grow past the limit, as on a full disk.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default SIGXFSZ ends the process when a write goes past the limit. With the signal
        // ignored, the write fails with an error instead, which is what the controller has to
        // handle.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again afterwards. The earlier file has 35 bytes, so it fits exactly, while
        // an encrypted backup of the vault needs more and fails partway.
        limited.rlim_cur = rlim_t(previous.size());
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        ok = f.backup(target);
        // The limit holds for the whole process, and a failed QCOMPARE leaves the function at
        // once. The old limit is therefore restored before the result is looked at, or later tests
        // could not write their files either.
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, oldHandler);
    } else {
        ok = f.backup(target);
    }
    QVERIFY(!ok);
    // The signal is sent for a failure too, exactly once, with false as its argument.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(f.backupController->backupError(), f.texts.backupFailed());
    // Never a success message for a failure; the password stays for another try.
    QVERIFY(f.home->messages()->text().isEmpty());
    QCOMPARE(f.backupController->backupPassword(), QStringLiteral("backup password"));
    // A controller that stayed busy would block the next try.
    QVERIFY(!f.backupController->busy());
    if (fault == QLatin1String("file-size-limit"))
        QCOMPARE(fileBytes(target), previous);
    else if (fault == QLatin1String("folder"))
        QVERIFY(QFileInfo(target + QStringLiteral("/inside")).isDir());
    // No temporary file is left beside the target.
    const QStringList left = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // At most the target itself may be there: one entry for the size limit and for the folder,
    // none for the missing folder and the empty path. The names are printed if there are more.
    QVERIFY2(left.size() <= 1, qPrintable(left.join(u' ')));
}

// The date is set by hand, so the result does not depend on the day of the run. The month 3 and
// the day 9 check that both are padded to two digits, which keeps the files in date order when
// sorted by name.
void TestExportController::defaultFileNamesCarryTheDate() {
    Fixture f;
    f.backupController->setDate(QDate(2026, 3, 9));
    f.plainExport->setDate(QDate(2026, 3, 9));
    QCOMPARE(f.backupController->backupFileName(),
             QStringLiteral("kestrim-backup-2026-03-09.kestrim"));
    QCOMPARE(f.plainExport->linksFileName(), QStringLiteral("kestrim-links-2026-03-09.txt"));
    QVERIFY(f.backupController->defaultFolder().isLocalFile());
    QVERIFY(f.plainExport->defaultFolder().isLocalFile());
}

void TestExportController::plainExportOnlyAfterConfirmation_data() {
    // Names of calls that the test makes in this order before it tries to write links.txt.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("written");
    QTest::newRow("never confirmed") << QStringList{"begin"} << false;
    QTest::newRow("confirmed") << QStringList{"begin", "confirm"} << true;
    QTest::newRow("confirmed, then cancelled")
        << QStringList{"begin", "confirm", "cancel"} << false;
    // Opening the dialog drops a confirmation given earlier, so the order of these two steps
    // decides: begin then confirm writes, confirm then begin does not.
    QTest::newRow("confirmed, dialog opened again") << QStringList{"confirm", "begin"} << false;
    // One confirmation is good for one file only.
    QTest::newRow("second file without confirming again")
        << QStringList{"begin", "confirm", "write"} << false;
}

// Plays the steps, then tries one write and compares it with the table. In the row that ends with
// "write", first.txt has used the confirmation up, so links.txt must not appear.
void TestExportController::plainExportOnlyAfterConfirmation() {
    QFETCH(QStringList, steps);
    QFETCH(bool, written);
    Fixture f;
    const QString path = m_dir->filePath(QStringLiteral("links.txt"));
    for (const QString& step : steps) {
        if (step == QLatin1String("begin"))
            f.plainExport->beginPlainExport();
        else if (step == QLatin1String("confirm"))
            f.confirmPlainExport();
        else if (step == QLatin1String("cancel"))
            f.plainExport->cancelPlainExport();
        else if (step == QLatin1String("write"))
            QVERIFY(f.plainExport->savePlainExport(m_dir->filePath(QStringLiteral("first.txt"))));
    }
    // Made after the steps, so the signal for first.txt is not counted. What remains is the one
    // signal that the last attempt sends, whether it wrote or was refused.
    QSignalSpy finished(f.plainExport.get(), &PlainExportController::plainExportFinished);
    QCOMPARE(f.plainExport->savePlainExport(path), written);
    QCOMPARE(QFile::exists(path), written);
    QCOMPARE(finished.count(), 1);
    // No confirmation is left over in any row, also after a successful write.
    QVERIFY(!f.plainExport->plainExportConfirmed());
}

// Reads each link back with the app's own parser and compares it with the entry it came from,
// instead of comparing texts, so the order of the parameters in a link does not matter.
void TestExportController::plainExportWritesEveryUsableAccount() {
    Fixture f;
    const QString path = m_dir->filePath(QStringLiteral("links.txt"));
    f.confirmPlainExport();
    QVERIFY(f.plainExport->savePlainExport(path));
    const QList<QByteArray> lines = fileBytes(path).split('\n');
    // Three links and the empty rest after the last line end.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.last().isEmpty());
    const auto& vault = f.home->vault();
    // Entry 2, "Broken", has an empty secret and gets no link, so the lines and the entries stop
    // matching there: the third line belongs to entry 3.
    const std::size_t usable[] = {0, 1, 3};
    for (int i = 0; i < 3; ++i) {
        const auto parsed = kestrim::transfer::parseOtpauthUri(lines.at(i).toStdString());
        QVERIFY2(parsed.ok(), lines.at(i).constData());
        const auto& original = vault.at(usable[i]);
        QCOMPARE(kestrim::memberText(parsed.entry, "secret"),
                 kestrim::memberText(original, "secret"));
        QCOMPARE(kestrim::memberText(parsed.entry, "username"),
                 kestrim::memberText(original, "username"));
        // Absent choices are written with the app's defaults.
        for (const auto& [member, fallback] :
             {std::pair{"algorithm", "SHA1"}, std::pair{"digits", "6"},
              std::pair{"period", "30"}}) {
            // memberText gives an empty text for a member that is absent. GitHub stores none of
            // the three, so its link has to say SHA1, 6 and 30, while Bank has to keep SHA256, 8
            // and 60.
            const std::string stored = kestrim::memberText(original, member);
            QCOMPARE(kestrim::memberText(parsed.entry, member),
                     stored.empty() ? std::string(fallback) : stored);
        }
    }
    // Three links written and one entry left out, so the user learns that the file is not
    // complete.
    QCOMPARE(f.home->messages()->text(), f.texts.linksExported(3, 1));
    QCOMPARE(std::filesystem::status(fsPath(path)).permissions() & std::filesystem::perms::all,
             std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The counterpart of the size limit case for backups: the earlier file has 13 bytes, and a single
// link is already longer.
void TestExportController::failedPlainExportKeepsThePreviousFile() {
    Fixture f;
    const QString target = m_dir->filePath(QStringLiteral("links.txt"));
    const QByteArray previous("earlier links");
    writeBytes(target, previous);
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // The earlier file has to be written before this point. From here on no file in the process
    // can grow past 13 bytes.
    limited.rlim_cur = rlim_t(previous.size());
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    f.confirmPlainExport();
    const bool ok = f.plainExport->savePlainExport(target);
    // Restored before the checks, since a failing check would return and leave the limit in force
    // for the tests that follow.
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(!ok);
    QCOMPARE(fileBytes(target), previous);
    QCOMPARE(f.plainExport->plainExportError(), f.texts.exportFailed());
    QVERIFY(f.home->messages()->text().isEmpty());
}

// Three outcomes have to be kept apart: a user who says no gets no file and no error, a service
// that fails gives no file but an error, and a device that cannot check anybody gives the file
// with a notice.
void TestExportController::secretsLeaveOnlyAfterVerification_data() {
    QTest::addColumn<QString>("what"); // backup, links
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("toldUnverified");

    const kestrim::AppLocalizationsEn en;
    for (const char* what : {"backup", "links"}) {
        // newRow returns a reference to a row that must not be copied, and a lambda with a deduced
        // return type would try to copy it. Passing the address avoids that. The names become, for
        // example, "backup, verified", and Qt Test keeps its own copy of them.
        const auto row = [what](const char* name) {
            return &QTest::newRow(QByteArray(what).append(", ").append(name).constData());
        };
        *row("verified") << what << "biometrics"
                         << "verified" << true << QString() << false;
        *row("cancelled") << what << "biometrics"
                          << "cancelled" << false << QString() << false;
        *row("service error") << what << "biometrics"
                              << "error" << false << QStringLiteral("polkit says no") << false;
        *row("no prompt can appear") << what << "biometrics"
                                     << "unavailable" << true << QString() << true;
        *row("device verifies nobody") << what << "unsupported"
                                       << "" << true << QString() << true;
        *row("no verification service") << what << "none"
                                        << "" << false << en.verificationUnavailable() << false;
    }
}

void TestExportController::secretsLeaveOnlyAfterVerification() {
    QFETCH(QString, what);
    QFETCH(QString, device);
    QFETCH(QString, answer);
    QFETCH(bool, written);
    QFETCH(QString, error);
    QFETCH(bool, toldUnverified);

    // "none" means no verifier at all, which is refused. "unsupported" keeps the service but lets
    // it say that it supports nothing, which is allowed with a notice.
    Fixture f(device != QLatin1String("none"));
    if (device == QLatin1String("unsupported"))
        f.verification.supported = VerificationReply<bool>::success(false);
    if (answer == QLatin1String("verified"))
        f.verification.outcomes << VerificationReply<VerificationOutcome>::success(
            VerificationOutcome::Verified);
    else if (answer == QLatin1String("unavailable"))
        f.verification.outcomes << VerificationReply<VerificationOutcome>::success(
            VerificationOutcome::Unavailable);
    else if (answer == QLatin1String("error"))
        f.verification.outcomes << VerificationReply<VerificationOutcome>::failure(
            QStringLiteral("polkit says no"));

    // The same steps run for both kinds of export; this picks the controller at each point where
    // they differ.
    const bool backup = what == QLatin1String("backup");
    const QString path = m_dir->filePath(QStringLiteral("out"));
    // The signals belong to different classes, so they are chosen by name at run time with SIGNAL.
    // The cast gives both branches of the first choice the common type QObject*.
    QSignalSpy verified(backup ? static_cast<QObject*>(f.backupController.get())
                               : f.plainExport.get(),
                        backup ? SIGNAL(backupVerified()) : SIGNAL(plainExportVerified()));
    // Begin comes first because opening the dialog resets what was confirmed before. The backup
    // also needs valid passwords ahead of its confirmation, so that only the verification decides
    // the result.
    if (backup) {
        f.backupController->beginBackup();
        f.setPasswords(QStringLiteral("correct horse"), QStringLiteral("correct horse"));
        f.backupController->confirmBackup();
    } else {
        f.plainExport->beginPlainExport();
        f.plainExport->confirmPlainExport();
    }
    // The fake answers without a delay unless it is told to hold, so the question is already
    // settled when the confirming call returns.
    QVERIFY(backup ? !f.backupController->verifying() : !f.plainExport->verifying());
    // Only a verified user (or a device that verifies nobody) gets to choose the file.
    QCOMPARE(verified.count(), written ? 1 : 0);
    // The cancelled rows expect an empty error here: saying no is the user's choice and is not
    // reported as a failure.
    QCOMPARE(backup ? f.backupController->backupError() : f.plainExport->plainExportError(), error);
    QCOMPARE(f.home->messages()->text(),
             toldUnverified ? f.texts.exportWithoutVerification() : QString());
    // first() needs a list that is not empty, so the rows in which nobody is asked are left out.
    if (device != QLatin1String("unsupported") && device != QLatin1String("none"))
        QCOMPARE(f.verification.requests.first().reason, f.texts.exportReason());

    // A file chosen anyway (a dialog answering late) is written only after the verification.
    const bool ok = backup ? QCoro::waitFor(f.backupController->saveBackup(path))
                           : f.plainExport->savePlainExport(path);
    // Saves without looking at the signal first, so a refused row proves that the save itself
    // checks the verification and does not rely on the dialog never getting this far.
    QCOMPARE(ok, written);
    QCOMPARE(QFile::exists(path), written);
}

// "asked" is separate from "shown" because they can differ both ways: a cancelled prompt is asked
// but not shown, and a device without verification is shown but not asked.
void TestExportController::qrShownOnlyAfterVerification_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("unverified");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("error");

    const kestrim::AppLocalizationsEn en;
    QTest::newRow("verified") << "biometrics"
                              << "verified" << true << false << true << QString();
    QTest::newRow("cancelled") << "biometrics"
                               << "cancelled" << false << false << true << QString();
    QTest::newRow("service error")
        << "biometrics"
        << "error" << false << false << true << QStringLiteral("polkit says no");
    QTest::newRow("no prompt can appear") << "biometrics"
                                          << "unavailable" << true << true << true << QString();
    // The absence of enrolled biometrics is no reason to skip the question as long as the service
    // can check the user in another way.
    QTest::newRow("password only, verified") << "password"
                                             << "verified" << true << false << true << QString();
    QTest::newRow("device offers no verification") << "unsupported"
                                                   << "" << true << true << false << QString();
    QTest::newRow("nothing to verify with") << "nothing"
                                            << "" << true << true << false << QString();
    // A failed probe says nothing about what the device can do, so it refuses. A clear answer that
    // nothing is supported shows the code and marks it as unverified.
    QTest::newRow("probe fails") << "probe-error"
                                 << "" << false << false << false << QStringLiteral("bus gone");
    QTest::newRow("no verification service")
        << "none"
        << "" << false << false << false << en.verificationUnavailable();
}

void TestExportController::qrShownOnlyAfterVerification() {
    QFETCH(QString, device);
    QFETCH(QString, answer);
    QFETCH(bool, shown);
    QFETCH(bool, unverified);
    QFETCH(bool, asked);
    QFETCH(QString, error);

    Fixture f(device != QLatin1String("none"));
    auto& service = f.verification;
    if (device == QLatin1String("password")) {
        // Nothing enrolled, but the service can check the user: it still asks.
        service.enrolled = VerificationReply<QList<kestrim::BiometricKind>>::success({});
    } else if (device == QLatin1String("unsupported")) {
        // The query succeeds with the answer false. In the probe-error case the query itself
        // fails, and the expected result is the opposite.
        service.supported = VerificationReply<bool>::success(false);
    } else if (device == QLatin1String("nothing")) {
        // Differs from the "password" case in one field: here the service also says that it has no
        // biometrics, so there is no way left to check the user and the question is skipped.
        service.biometrics = VerificationReply<bool>::success(false);
        service.enrolled = VerificationReply<QList<kestrim::BiometricKind>>::success({});
    } else if (device == QLatin1String("probe-error")) {
        service.supported = VerificationReply<bool>::failure(QStringLiteral("bus gone"));
    }
    if (answer == QLatin1String("verified"))
        service.outcomes << VerificationReply<VerificationOutcome>::success(
            VerificationOutcome::Verified);
    else if (answer == QLatin1String("unavailable"))
        service.outcomes << VerificationReply<VerificationOutcome>::success(
            VerificationOutcome::Unavailable);
    else if (answer == QLatin1String("error"))
        service.outcomes << VerificationReply<VerificationOutcome>::failure(
            QStringLiteral("polkit says no"));
    // "cancelled": no outcome scripted, the fake answers NotVerified.

    QSignalSpy requested(f.qr.get(), &QrRevealController::qrDialogRequested);
    // Entry 1 is "Bank", which has a usable secret but no issuer or username, so the dialog names
    // it by its name.
    f.qr->requestQr(1);
    QCOMPARE(requested.count(), 1);
    QCOMPARE(f.qr->qrState(), QrState::Confirming);
    QCOMPARE(f.qr->qrAccount(), QStringLiteral("Bank"));
    // Nothing is shown or asked before the user confirms.
    QVERIFY(f.qr->qrLink().isEmpty());
    QVERIFY(service.calls.isEmpty());

    // This form can be waited for until the answer has been handled. Tests that need to act in the
    // middle of the question use confirmQr instead, which returns while it is still open.
    QCoro::waitFor(f.qr->verifyAndShowQr());
    QCOMPARE(service.calls.contains(QStringLiteral("verifyUser")), asked);
    // Without a positive result the dialog goes back to confirming instead of closing, so the user
    // can try again.
    QCOMPARE(f.qr->qrState(), shown ? QrState::Shown : QrState::Confirming);
    QCOMPARE(f.qr->qrShownUnverified(), unverified);
    QCOMPARE(f.qr->qrError(), error);
    // The link has to be the one that the entry itself produces. When nothing is shown it has to
    // be empty, so that the secret is not held behind a closed view.
    if (shown) {
        const auto link = kestrim::transfer::buildOtpauthUri(f.home->vault().at(1));
        QVERIFY(link.has_value());
        QCOMPARE(f.qr->qrLink(), QString::fromStdString(*link));
    } else {
        QVERIFY(f.qr->qrLink().isEmpty());
    }
    if (asked)
        QCOMPARE(service.requests.first().reason, f.texts.showQrReason());

    // Hiding has to work from both states that can be reached here, and it has to clear the link
    // together with the state.
    f.qr->hideQr();
    QCOMPARE(f.qr->qrState(), QrState::Hidden);
    QVERIFY(f.qr->qrLink().isEmpty());
}

void TestExportController::qrHiddenWhenTheApplicationGoesInactive() {
    Fixture f;
    // The platform tells the application that none of its windows has the focus any more (the
    // offscreen platform has no other window to give the focus to, so the test says it).
    const auto deactivate = [] { emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive); };

    // While the service asks, its prompt has the focus: that does not end the request.
    f.verification.outcomes << VerificationReply<VerificationOutcome>::success(
        VerificationOutcome::Verified);
    // Makes the fake stop inside verifyUser until release is called, which keeps the controller in
    // Verifying for as long as the test needs.
    f.verification.holdAt = QStringLiteral("verifyUser");
    f.qr->requestQr(0);
    f.qr->confirmQr();
    // Runs the event loop until the question has reached the service. Without this wait, the
    // application could go inactive before the prompt is up.
    QTRY_COMPARE(f.verification.calls.count(QStringLiteral("verifyUser")), 1);
    deactivate();
    QCOMPARE(f.qr->qrState(), QrState::Verifying);
    f.verification.release();
    // The answer arrives through the event loop after the release, so the state is polled and not
    // read just once.
    QTRY_COMPARE(f.qr->qrState(), QrState::Shown);
    QVERIFY(!f.qr->qrLink().isEmpty());

    // Once shown, losing the focus hides it.
    deactivate();
    // Checked without running the event loop: the code has to be gone as soon as the signal has
    // been handled.
    QCOMPARE(f.qr->qrState(), QrState::Hidden);
    QVERIFY(f.qr->qrLink().isEmpty());
}

// The queued answer is positive, so nothing but the closing of the dialog can keep the code
// hidden. An answer to a request that has ended must not bring it back.
void TestExportController::lateVerificationAfterCloseShowsNothing() {
    Fixture f;
    f.verification.outcomes << VerificationReply<VerificationOutcome>::success(
        VerificationOutcome::Verified);
    f.verification.holdAt = QStringLiteral("verifyUser");
    f.qr->requestQr(0);
    f.qr->confirmQr();
    QTRY_COMPARE(f.verification.calls.count(QStringLiteral("verifyUser")), 1);
    QCOMPARE(f.qr->qrState(), QrState::Verifying);
    // The dialog is closed while the prompt is still up.
    f.qr->hideQr();
    // Lets the waiting request go on with its positive answer after hideQr has already set the
    // state to Hidden.
    f.verification.release();
    QCOMPARE(f.qr->qrState(), QrState::Hidden);
    QVERIFY(f.qr->qrLink().isEmpty());
}

void TestExportController::qrForTheEditedEntry() {
    Fixture f;
    // Opens the dialog for "Bank" at index 1. After the deletion below, "Bank" is at 0 and
    // "Broken" at 1, so a controller that kept the old index would pick the entry without a
    // secret.
    f.home->showEntryDialog(1);
    // The vault changes while the sheet is open: the entry is found where it is now.
    f.home->deleteEntry(0);
    f.qr->requestQrForEditedEntry();
    QCOMPARE(f.qr->qrState(), QrState::Confirming);
    QCOMPARE(f.qr->qrAccount(), QStringLiteral("Bank"));
    // Back to Hidden, or the state left from this request would spoil the checks that follow.
    f.qr->hideQr();

    // Gone from the vault: nothing to show.
    f.home->deleteEntry(0);
    // "Bank" moved to index 0 and was then deleted, while the dialog still refers to it. The
    // request must do nothing rather than take the entry that is now in its place.
    f.qr->requestQrForEditedEntry();
    QCOMPARE(f.qr->qrState(), QrState::Hidden);

    // A new entry has no stored secret yet.
    f.home->showEntryDialog(-1);
    // The index -1 opens the dialog for an entry that is not in the vault yet, so there is nothing
    // to look up.
    f.qr->requestQrForEditedEntry();
    QCOMPARE(f.qr->qrState(), QrState::Hidden);
}

void TestExportController::qrRefusedForAnEntryWithoutSecret() {
    Fixture f;
    QSignalSpy requested(f.qr.get(), &QrRevealController::qrDialogRequested);
    // Entry 2, "Broken", exists but has an empty secret. The user asked for something that is
    // there, so the refusal comes with a message and without a dialog.
    f.qr->requestQr(2);
    QCOMPARE(requested.count(), 0);
    QCOMPARE(f.qr->qrState(), QrState::Hidden);
    QCOMPARE(f.home->messages()->text(), f.texts.qrNotPossible());
    // Out of range: nothing at all.
    f.qr->requestQr(9);
    // The vault has the indexes 0 to 3, so 9 and -1 lie beyond either end. Both have to be turned
    // away before an entry is read.
    f.qr->requestQr(-1);
    QCOMPARE(requested.count(), 0);
}

// Creates the application object before the tests run; the test for the inactive state sends its
// signal through it. The moc output is included below because the class with Q_OBJECT is defined
// in this source file.
QTEST_MAIN(TestExportController)
#include "tst_export_controller.moc"
