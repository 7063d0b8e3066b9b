#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorotask.h>

#include "core/totp.h"
#include "l10n/app_localizations_en.h"
#include "storage/memory_store.h"
#include "ui/home_screen.h"
#include "ui_test_support.h"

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
        std::unique_ptr<HomeScreen> home;

        HomeScreen& make() {
            home = std::make_unique<HomeScreen>(store, preferences, texts);
            return *home;
        }
        void startAndSettle() {
            QCoro::waitFor(home->startUp());
        }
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
    void entryAddedWhileLoadingIsKept();
    void saveOutsideTheVaultAppends();
    void quickEditsStoreTheLatestVault();
    void cardShowsCodesAndCountdown_data();
    void cardShowsCodesAndCountdown();
    void copyPutsTheUnformattedCodeOnTheClipboard();
    void redrawTicksEverySecond();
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
    QTest::newRow("only the password")
        << QVariantMap{{kVaultKey, "[]"}, {kPasswordKey, "pw"}} << QStringList{} << false << readAll;
    QTest::newRow("empty credentials still make a session")
        << QVariantMap{{kVaultKey, "[]"}, {kEmailKey, ""}, {kPasswordKey, ""}} << QStringList{}
        << true << readAll;
    QTest::newRow("credentials without a vault (first start)")
        << QVariantMap{{kEmailKey, "a@b.c"}, {kPasswordKey, "pw"}} << QStringList{} << true
        << readAll;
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
    QCOMPARE(f.store.journal(), journal);
    if (signedIn) {
        QCOMPARE(home.cloudEmail(), stored.value(kEmailKey).toString());
        QCOMPARE(home.cloudPassword(), stored.value(kPasswordKey).toString());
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
    QVERIFY(!home.signedIn()); // credentials are not read after a failed load
    QCOMPARE(f.store.value(kBackupKey), document);
    QCOMPARE(f.store.journal(), (QStringList{"read local_vault", "write local_vault_backup"}));

    home.storeEntry(std::nullopt, entryNamed("New"));
    QTRY_VERIFY(f.store.value(kVaultKey).contains("New"));
    QCOMPARE(f.store.value(kBackupKey), document);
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
    QCOMPARE(home.messages()->text(), f.texts.vaultUnreadable());

    f.store.setLocked(false); // even if the store recovers later in this run
    f.store.clearJournal();
    home.storeEntry(std::nullopt, entryNamed("New"));
    QCOMPARE(names(home), QStringList{"New"}); // the change stays in memory
    QTest::qWait(50);
    QCOMPARE(f.store.value(kVaultKey), kVault);
    QVERIFY(f.store.journal().isEmpty());
    QCOMPARE(home.messages()->pending(), 1); // "could not be saved" waits behind the first one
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
    home.storeEntry(0, entryNamed("C"));
    QTRY_COMPARE(f.store.journal().count("write local_vault"), 3);
    QCOMPARE(f.store.value(kVaultKey).count("\"name\""), 2);
    QVERIFY(f.store.value(kVaultKey).startsWith(R"([{"name":"C")"));
}

void TestHomeScreen::cardShowsCodesAndCountdown_data() {
    QTest::addColumn<qint64>("millis");
    QTest::addColumn<QString>("codeText");
    QTest::addColumn<qint64>("secondsLeft");
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("urgency");
    // Entry 0 is the RFC 6238 SHA-1 seed; codes at 59 s and 1111111109 s are known.
    QTest::newRow("full bar, primary") << 30'000LL << "287 082" << 30LL << 1.0 << "normal";
    QTest::newRow("11 s left, still primary") << 49'000LL << "287 082" << 11LL << 11.0 / 30 << "normal";
    QTest::newRow("10 s left, orange") << 50'000LL << "287 082" << 10LL << 10.0 / 30 << "warning";
    QTest::newRow("6 s left, orange") << 54'999LL << "287 082" << 6LL << 6.0 / 30 << "warning";
    QTest::newRow("5 s left, red") << 55'000LL << "287 082" << 5LL << 5.0 / 30 << "danger";
    QTest::newRow("last second, leading zero")
        << 1111111109'000LL << "081 804" << 1LL << 1.0 / 30 << "danger";
}

void TestHomeScreen::cardShowsCodesAndCountdown() {
    QFETCH(qint64, millis);
    QFETCH(QString, codeText);
    QFETCH(qint64, secondsLeft);
    QFETCH(double, progress);
    QFETCH(QString, urgency);
    Fixture f;
    f.store.setValue(kVaultKey, kVault);
    HomeScreen& home = f.make();
    f.startAndSettle();
    home.setClock([millis] { return millis; });
    const QVariantMap card = home.card(0);
    QCOMPARE(card.value("codeText").toString(), codeText);
    QCOMPARE(card.value("code").toString(), QString(codeText).remove(' '));
    QCOMPARE(card.value("nextText").toString(),
             QString::fromStdString(kestrim::fmt(kestrim::generateTOTP(home.vault().at(0), millis + 30'000))));
    QCOMPARE(card.value("secondsLeft").toLongLong(), secondsLeft);
    QCOMPARE(card.value("progress").toDouble(), progress);
    QCOMPARE(card.value("urgency").toString(), urgency);
    // The second entry: 8 digits, 60-second period.
    QCOMPARE(home.card(1).value("codeText").toString().size(), 9);
    QVERIFY(home.card(2).isEmpty());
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

void TestHomeScreen::redrawTicksEverySecond() {
    Fixture f;
    HomeScreen& home = f.make();
    home.start();
    QSignalSpy ticks(&home, &HomeScreen::tickChanged);
    QVERIFY(ticks.wait(2000));
}

QTEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
