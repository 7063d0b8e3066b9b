#include "core/totp.h"
#include "l10n/app_localizations_en.h"
#include "storage/memory_store.h"
#include "ui/home_screen.h"
#include "ui/vault_session.h"
#include "ui_test_support.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorotask.h>

using kestrim::HomeScreen;
using kestrim::MemoryStore;

namespace {

const QString kVault = QStringLiteral(
    R"([{"name":"GitHub","username":"me","issuer":"github.com","secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ","note":"kept"},)"
    R"({"name":"Bank","secret":"JBSWY3DPEHPK3PXP","digits":8,"period":60}])");

const QString kVaultKey = QStringLiteral("local_vault");
const QString kBackupKey = QStringLiteral("local_vault_backup");
const QString kEmailKey = QStringLiteral("cloud_email");
const QString kPasswordKey = QStringLiteral("cloud_password");
const QString kSavedMarker = QStringLiteral("vault_saved");

kestrim::TokenEntry entryNamed(const char* name) {
    return kestrim::makeTokenEntry(name, "", "", "ABCDEFGH", "SHA1", "6", "30");
}

QStringList names(const HomeScreen& home) {
    QStringList out;
    for (const auto& entry : home.vault())
        out << QString::fromStdString(kestrim::memberText(entry, "name"));
    return out;
}

} // namespace

class TestHomeScreen : public QObject {
    Q_OBJECT

    struct Fixture {
        MemoryStore store;
        uitest::MemoryPreferences preferences;
        kestrim::AppLocalizationsEn texts;
        std::unique_ptr<kestrim::VaultSession> vault;
        std::unique_ptr<HomeScreen> home;

        HomeScreen& make() {
            home.reset(); // before the vault it works on
            vault = std::make_unique<kestrim::VaultSession>(store, preferences);
            home = std::make_unique<HomeScreen>(*vault, preferences, texts);
            return *home;
        }
        void startAndSettle() { QCoro::waitFor(home->startUp()); }
    };

private slots:
    void startUp_data();
    void startUp();
    void firstStartWritesNothing();
    void savesAfterEveryChange();
    void unreadableVaultIsKeptBeforeAnyOverwrite_data();
    void unreadableVaultIsKeptBeforeAnyOverwrite();
    void failedReadNeverOverwritesTheStore_data();
    void failedReadNeverOverwritesTheStore();
    void failedWriteKeepsChangeAndTellsTheUser();
    void refusedWritesAreRetriedUntilTheStoreTakesThem();
    void entryAddedWhileLoadingIsKept();
    void backupsNeverOverwriteEachOther_data();
    void backupsNeverOverwriteEachOther();
    void lockedAtStartIsReadBeforeTheFirstWrite();
    void saveReplacesTheEntryTheDialogOpened_data();
    void saveReplacesTheEntryTheDialogOpened();
    void deleteRemovesTheEntryItAskedAbout();
    void saveOutsideTheVaultAppends();
    void quickEditsStoreTheLatestVault();
    void copyPutsTheUnformattedCodeOnTheClipboard();
    void copyTakesTheCodeOfTheMomentOfTheClick();
};

void TestHomeScreen::startUp_data() {
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QStringList>("vaultNames");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QStringList>("journal");
    const QStringList readAll{"read local_vault", "read cloud_email", "read cloud_password"};
    QTest::newRow("vault and session")
        << QVariantMap{{kVaultKey, kVault}, {kEmailKey, "a@b.c"}, {kPasswordKey, "pw"}}
        << QStringList{"GitHub", "Bank"} << true << readAll;
    QTest::newRow("only the e-mail address")
        << QVariantMap{{kVaultKey, kVault}, {kEmailKey, "a@b.c"}} << QStringList{"GitHub", "Bank"}
        << false << readAll;
    QTest::newRow("only the password") << QVariantMap{{kVaultKey, "[]"}, {kPasswordKey, "pw"}}
                                       << QStringList{} << false << readAll;
    QTest::newRow("empty credentials still make a session")
        << QVariantMap{{kVaultKey, "[]"}, {kEmailKey, ""}, {kPasswordKey, ""}} << QStringList{}
        << true << readAll;
    QTest::newRow("credentials without a vault (first start)")
        << QVariantMap{{kEmailKey, "a@b.c"}, {kPasswordKey, "pw"}} << QStringList{} << true
        << readAll;
    // An end-to-end session keeps its proof and vault key in place of the password.
    const QStringList readKeys = readAll + QStringList{"read cloud_end_to_end"};
    const QString keys = QStringLiteral(R"({"proof":"%1","vault_key":"%2"})")
                             .arg(QString(64, QLatin1Char('a')), QString(64, QLatin1Char('b')));
    QTest::newRow("end-to-end keys")
        << QVariantMap{{kVaultKey, "[]"}, {kEmailKey, "a@b.c"}, {"cloud_end_to_end", keys}}
        << QStringList{} << true << readKeys;
    QTest::newRow("end-to-end keys that cannot be used")
        << QVariantMap{{kVaultKey, "[]"},
                       {kEmailKey, "a@b.c"},
                       {"cloud_end_to_end", R"({"proof":"aa","vault_key":"bb"})"}}
        << QStringList{} << false << readKeys;
}

void TestHomeScreen::startUp() {
    QFETCH(QVariantMap, stored);
    QFETCH(QStringList, vaultNames);
    QFETCH(bool, signedIn);
    QFETCH(QStringList, journal);
    Fixture f;
    for (auto it = stored.begin(); it != stored.end(); ++it)
        f.store.setValue(it.key(), it.value().toString());
    HomeScreen& home = f.make();
    QSignalSpy session(&home, &HomeScreen::sessionChanged);
    f.startAndSettle();
    QCOMPARE(names(home), vaultNames);
    QCOMPARE(home.signedIn(), signedIn);
    QCOMPARE(session.count(), signedIn ? 1 : 0);
    // (A session's sync then reads its own state.)
    QCOMPARE(f.store.journal().mid(0, journal.size()), journal);
    if (signedIn) {
        QCOMPARE(home.cloudEmail(), stored.value(kEmailKey).toString());
        QCOMPARE(home.cloudPassword(), stored.value(kPasswordKey).toString());
        QCOMPARE(home.endToEnd(), stored.contains("cloud_end_to_end"));
    }
    // Loading keeps entries exactly as stored, unknown members and number values included.
    if (!vaultNames.isEmpty())
        QCOMPARE(QString::fromStdString(kestrim::writeVaultDocument(home.vault())), kVault);
}

void TestHomeScreen::firstStartWritesNothing() {
    Fixture f;
    HomeScreen& home = f.make();
    f.startAndSettle();
    QVERIFY(home.vaultEmpty());
    QVERIFY(!home.signedIn());
    QVERIFY(home.vaultWritable());
    QVERIFY(f.store.values().isEmpty());
    QVERIFY(f.preferences.values.isEmpty());
}

void TestHomeScreen::savesAfterEveryChange() {
    Fixture f;
    f.store.setValue(kVaultKey, kVault);
    HomeScreen& home = f.make();
    f.startAndSettle();

    // Editing the first entry replaces it in place with the dialog's seven string members.
    home.showEntryDialog(0);
    auto fields = home.entryDialog()->fields();
    QCOMPARE(fields.serviceName, QString("GitHub"));
    fields.serviceName = "GitHub Enterprise";
    home.entryDialog()->setFields(fields);
    QVERIFY(home.entryDialog()->save());
    QTRY_VERIFY(f.store.value(kVaultKey).startsWith(R"([{"name":"GitHub Enterprise")"));
    QVERIFY(!f.store.value(kVaultKey).contains("note"));
    QTRY_COMPARE(f.preferences.values.value(kSavedMarker), true);

    home.deleteEntry(1);
    home.deleteEntry(0);
    QTRY_COMPARE(f.store.value(kVaultKey), QString("[]"));
    QVERIFY(home.vaultEmpty());
    home.deleteEntry(0); // nothing left: no-op
    QCOMPARE(f.store.value(kVaultKey), QString("[]"));
}

void TestHomeScreen::unreadableVaultIsKeptBeforeAnyOverwrite_data() {
    QTest::addColumn<QString>("document");
    QTest::newRow("empty text") << "";
    QTest::newRow("single object") << R"({"name":"a","secret":"ABC"})";
    QTest::newRow("second element a string") << R"([{"name":"a"},"b"])";
    QTest::newRow("not JSON") << "[{";
}

void TestHomeScreen::unreadableVaultIsKeptBeforeAnyOverwrite() {
    QFETCH(QString, document);
    Fixture f;
    f.store.setValue(kVaultKey, document);
    f.store.setValue(kEmailKey, "a@b.c");
    f.store.setValue(kPasswordKey, "pw");
    HomeScreen& home = f.make();
    f.startAndSettle();
    QVERIFY(home.vaultEmpty());
    QVERIFY(home.vaultWritable());
    QVERIFY(!home.storedVaultUnavailable());
    QCOMPARE(home.messages()->text(), f.texts.vaultUnreadable());
    QCOMPARE(kestrim::LocalVault::keptValue(f.store.value(kBackupKey)), document);
    QCOMPARE(
        f.store.journal().mid(0, 3),
        (QStringList{"read local_vault", "read local_vault_backup", "write local_vault_backup"}));
    QVERIFY(home.signedIn()); // kept aside, the run goes on with an empty vault

    home.storeEntry(std::nullopt, entryNamed("New"));
    QTRY_VERIFY(f.store.value(kVaultKey).contains("New"));
    QCOMPARE(kestrim::LocalVault::keptValue(f.store.value(kBackupKey)), document);
}

void TestHomeScreen::backupsNeverOverwriteEachOther_data() {
    QTest::addColumn<QStringList>("earlier"); // backup slots already taken, in order
    QTest::addColumn<QString>("slot");        // where the new value goes; empty: nowhere
    const QString unreadable = QStringLiteral("line one\nline two {");
    QTest::newRow("first slot free") << QStringList{} << "local_vault_backup";
    QTest::newRow("older raw value in the first slot")
        << QStringList{"[{"} << "local_vault_backup_2";
    QTest::newRow("the same value kept before: no second copy")
        << QStringList{"[{", kestrim::LocalVault::backupRecord(unreadable, "2026-01-01T00:00:00Z")}
        << "local_vault_backup_2";
    QStringList full;
    for (int slot = 1; slot <= kestrim::LocalVault::kBackupSlots; ++slot)
        full << QStringLiteral("other %1").arg(slot);
    QTest::newRow("every slot taken: nothing overwritten, nothing written") << full << "";
}

void TestHomeScreen::backupsNeverOverwriteEachOther() {
    QFETCH(QStringList, earlier);
    QFETCH(QString, slot);
    // A value with a line break: kept safely as one line of JSON.
    const QString unreadable = QStringLiteral("line one\nline two {");
    Fixture f;
    f.store.setValue(kVaultKey, unreadable);
    for (int i = 0; i < earlier.size(); ++i)
        f.store.setValue(kestrim::LocalVault::backupKey(i + 1), earlier.at(i));
    HomeScreen& home = f.make();
    f.startAndSettle();
    for (int i = 0; i < earlier.size(); ++i)
        QCOMPARE(f.store.value(kestrim::LocalVault::backupKey(i + 1)), earlier.at(i));
    if (slot.isEmpty()) {
        QVERIFY(home.storedVaultUnavailable());
        QCOMPARE(f.store.value(kVaultKey), unreadable);
        return;
    }
    QVERIFY(!f.store.value(slot).contains(u'\n'));
    QCOMPARE(kestrim::LocalVault::keptValue(f.store.value(slot)), unreadable);
    QVERIFY(home.vaultWritable());
}

void TestHomeScreen::failedReadNeverOverwritesTheStore_data() {
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("savedBefore");
    // A locked keyring answers "not found"; after a vault was once saved that is not a first start.
    QTest::newRow("read fails") << false << false;
    QTest::newRow("locked store, vault saved before") << true << true;
}

void TestHomeScreen::failedReadNeverOverwritesTheStore() {
    QFETCH(bool, locked);
    QFETCH(bool, savedBefore);
    Fixture f;
    f.store.setValue(kVaultKey, kVault);
    if (savedBefore)
        f.preferences.values.insert(kSavedMarker, true);
    if (locked)
        f.store.setLocked(true);
    else
        f.store.failNextRead();
    HomeScreen& home = f.make();
    f.startAndSettle();
    QVERIFY(home.vaultEmpty());
    QVERIFY(!home.vaultWritable());
    // Said for as long as it lasts, not as a passing message.
    QVERIFY(home.storedVaultUnavailable());
    QVERIFY(!home.messages()->shown());

    f.store.setLocked(false); // even if the store recovers later in this run
    f.store.clearJournal();
    home.storeEntry(std::nullopt, entryNamed("New"));
    QCOMPARE(names(home), QStringList{"New"}); // the change stays in memory
    QCOMPARE(f.store.value(kVaultKey), kVault);
    QVERIFY(f.store.journal().isEmpty()); // refused before any store operation
    QCOMPARE(home.messages()->text(), f.texts.vaultSaveFailed());

    // Trying again reads the stored vault, keeps the change behind it and saves both.
    QSignalSpy state(&home, &HomeScreen::localVaultChanged);
    home.retryLoad();
    QTRY_VERIFY(!home.storedVaultUnavailable());
    QCOMPARE(names(home), (QStringList{"GitHub", "Bank", "New"}));
    QTRY_VERIFY(f.store.value(kVaultKey).contains("New"));
    QVERIFY(f.store.value(kVaultKey).contains("GitHub"));
}

void TestHomeScreen::lockedAtStartIsReadBeforeTheFirstWrite() {
    // No saved-before marker (say the preferences could not be written): a locked keyring looks
    // like a first start. It unlocks only when written to, as its prompt is answered.
    Fixture f;
    f.store.setValue(kVaultKey, kVault);
    f.store.setLocked(true);
    f.store.setUnlocksOnWrite(true);
    HomeScreen& home = f.make();
    f.startAndSettle();
    QVERIFY(home.vaultEmpty());

    home.storeEntry(std::nullopt, entryNamed("New"));
    QTRY_COMPARE(names(home), (QStringList{"GitHub", "Bank", "New"}));
    QTRY_VERIFY(f.store.value(kVaultKey).contains("New"));
    const auto stored = kestrim::readVaultDocument(f.store.value(kVaultKey).toStdString());
    QVERIFY(stored);
    QCOMPARE(QString::fromStdString(kestrim::writeVaultDocument(*stored)).left(30),
             kVault.left(30));
    QVERIFY(!f.store.contains(QStringLiteral("local_vault_unlock_check")));
}

void TestHomeScreen::failedWriteKeepsChangeAndTellsTheUser() {
    Fixture f;
    HomeScreen& home = f.make();
    f.startAndSettle();
    f.store.failNextWrite();
    home.storeEntry(std::nullopt, entryNamed("One"));
    QTRY_COMPARE(home.messages()->text(), f.texts.vaultSaveFailed());
    QVERIFY(!f.store.contains(kVaultKey));
    QVERIFY(!f.preferences.values.contains(kSavedMarker));
    // The next successful save writes the whole vault, the failed change included.
    home.storeEntry(std::nullopt, entryNamed("Two"));
    QTRY_COMPARE(QStringList(names(home)), (QStringList{"One", "Two"}));
    QTRY_VERIFY(f.store.value(kVaultKey).contains("One"));
    QVERIFY(f.store.value(kVaultKey).contains("Two"));
}

// While the store refuses writes the change is on screen only: the screen says so for as long
// as it lasts and writes again by itself, without another edit.
void TestHomeScreen::refusedWritesAreRetriedUntilTheStoreTakesThem() {
    Fixture f;
    f.store.setValue(kVaultKey, kVault);
    HomeScreen& home = f.make();
    f.startAndSettle();
    QSignalSpy unsaved(&home, &HomeScreen::unsavedChangesChanged);
    f.store.setLocked(true); // writes fail
    home.storeEntry(std::nullopt, entryNamed("One"));
    QTRY_VERIFY(home.unsavedChanges());
    QCOMPARE(unsaved.count(), 1);
    QVERIFY(!f.store.value(kVaultKey).contains("One"));

    f.store.setLocked(false);
    QVERIFY(unsaved.wait(10000)); // the retry got it in
    QVERIFY(!home.unsavedChanges());
    QVERIFY(f.store.value(kVaultKey).contains("One"));
    QVERIFY(f.store.value(kVaultKey).contains("GitHub"));
}

void TestHomeScreen::entryAddedWhileLoadingIsKept() {
    Fixture f;
    f.store.setValue(kVaultKey, kVault);
    HomeScreen& home = f.make();
    auto startUp = home.startUp(); // the read is in flight now
    home.storeEntry(std::nullopt, entryNamed("Early"));
    QCOMPARE(f.store.value(kVaultKey), kVault); // nothing written before the read answered
    QCoro::waitFor(std::move(startUp));
    QCOMPARE(names(home), (QStringList{"GitHub", "Bank", "Early"}));
    QTRY_VERIFY(f.store.value(kVaultKey).contains("Early"));
    QVERIFY(f.store.value(kVaultKey).contains("GitHub"));
}

void TestHomeScreen::saveReplacesTheEntryTheDialogOpened_data() {
    QTest::addColumn<QString>("change"); // what happens to the vault while the dialog is open
    QTest::addColumn<QStringList>("result");
    QTest::newRow("entry before it removed") << "remove first" << QStringList{"Bank edited"};
    QTest::newRow("vault replaced, entry kept at another place")
        << "replace" << QStringList{"Other", "Bank edited", "GitHub"};
    QTest::newRow("entry gone: appended, the others untouched")
        << "replace without it" << QStringList{"Other", "GitHub", "Bank edited"};
}

void TestHomeScreen::saveReplacesTheEntryTheDialogOpened() {
    QFETCH(QString, change);
    QFETCH(QStringList, result);
    Fixture f;
    f.store.setValue(kVaultKey, kVault);
    HomeScreen& home = f.make();
    f.startAndSettle();
    const kestrim::TokenEntry github = home.vault().at(0);
    const kestrim::TokenEntry bank = home.vault().at(1);
    home.showEntryDialog(1); // Bank
    auto fields = home.entryDialog()->fields();
    fields.serviceName = "Bank edited";
    home.entryDialog()->setFields(fields);

    auto other = entryNamed("Other");
    if (change == u"remove first")
        home.deleteEntry(0);
    else if (change == u"replace")
        home.entries()->replaceAll({other, bank, github});
    else
        home.entries()->replaceAll({other, github});
    QVERIFY(home.entryDialog()->save());
    QCOMPARE(names(home), result);
    // Bank's secret stays with the edited entry; no other entry took it.
    for (const auto& entry : home.vault()) {
        if (kestrim::memberText(entry, "name") == "Bank edited")
            QCOMPARE(kestrim::memberText(entry, "secret"), std::string("JBSWY3DPEHPK3PXP"));
        else
            QVERIFY(kestrim::memberText(entry, "secret") != "JBSWY3DPEHPK3PXP");
    }
}

void TestHomeScreen::deleteRemovesTheEntryItAskedAbout() {
    Fixture f;
    f.store.setValue(kVaultKey, kVault);
    HomeScreen& home = f.make();
    f.startAndSettle();
    const QString bankKey = home.entryKey(1); // the confirmation opens for Bank
    home.entries()->replaceAll({home.vault().at(1), entryNamed("Other")});
    home.deleteEntry(1, bankKey); // index 1 is "Other" now
    QCOMPARE(names(home), QStringList{"Other"});
    home.deleteEntry(0, bankKey); // gone already: nothing else is removed
    QCOMPARE(names(home), QStringList{"Other"});
}

void TestHomeScreen::saveOutsideTheVaultAppends() {
    Fixture f;
    f.store.setValue(kVaultKey, kVault);
    HomeScreen& home = f.make();
    f.startAndSettle();
    home.showEntryDialog(1);
    home.deleteEntry(1); // e.g. a download replaced the vault while the sheet was open
    QVERIFY(home.entryDialog()->save());
    QCOMPARE(names(home), (QStringList{"GitHub", "Bank"}));
}

void TestHomeScreen::quickEditsStoreTheLatestVault() {
    Fixture f;
    HomeScreen& home = f.make();
    f.startAndSettle();
    home.storeEntry(std::nullopt, entryNamed("A"));
    home.storeEntry(std::nullopt, entryNamed("B"));
    home.storeEntry(HomeScreen::EditTarget{0, entryNamed("A")}, entryNamed("C"));
    QTRY_COMPARE(f.store.journal().count("write local_vault"), 3);
    QCOMPARE(f.store.value(kVaultKey).count("\"name\""), 2);
    QVERIFY(f.store.value(kVaultKey).startsWith(R"([{"name":"C")"));
}

void TestHomeScreen::copyPutsTheUnformattedCodeOnTheClipboard() {
    Fixture f;
    HomeScreen& home = f.make();
    home.copyCode("081804");
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("081804"));
    QCOMPARE(home.messages()->text(), QString("Code copied!"));
    home.copyCode("081804"); // a second click shows the message a second time
    QCOMPARE(home.messages()->pending(), 1);
}

void TestHomeScreen::copyTakesTheCodeOfTheMomentOfTheClick() {
    Fixture f;
    f.store.setValue(kVaultKey, kVault);
    HomeScreen& home = f.make();
    qint64 now = 59'999; // the last millisecond of the second 30-second period
    home.setClock([&now] { return now; });
    f.startAndSettle();
    const auto code = [&](qint64 at) {
        return QString::fromStdString(kestrim::generateTOTP(home.vault().at(0), at));
    };
    QVERIFY(code(59'999) != code(60'000));
    home.copyCurrentCode(0);
    QCOMPARE(QGuiApplication::clipboard()->text(), code(59'999));
    now = 60'000; // drawn a moment ago, clicked now: the new period's code
    home.copyCurrentCode(0);
    QCOMPARE(QGuiApplication::clipboard()->text(), code(60'000));
    home.copyCurrentCode(7); // no such card: nothing happens
    QCOMPARE(QGuiApplication::clipboard()->text(), code(60'000));
}

QTEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
