#include "l10n/app_localizations_en.h"
#include "storage/memory_store.h"
#include "transfer/qr.h"
#include "ui/home_screen.h"
#include "ui/import_controller.h"
#include "ui/incoming_links.h"
#include "ui/vault_session.h"
#include "ui_test_support.h"

#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

using kestrim::HomeScreen;
using kestrim::ImportController;
using kestrim::MemoryStore;
using Stage = kestrim::ImportController::Stage;

namespace {

const QString kSamples = QStringLiteral(KESTRIM_TRANSFER_SAMPLES);
const QString kVaultKey = QStringLiteral("local_vault");
// Holds the secret of the first account of the Aegis sample (GitHub) and one of its own.
const QString kVault = QStringLiteral(
    R"([{"name":"Old GitHub","username":"alice","issuer":"github.com","secret":"JBSWY3DPEHPK3PXP"},)"
    R"({"name":"Bank","secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJR"}])");

const QString kSingleLink =
    QStringLiteral("otpauth://totp/Example:alice@example.com?secret=JBSWY3DPEHPK3PXQ&issuer=Example"
                   "&algorithm=SHA256&digits=8&period=60");
const QString kTransferLink = QStringLiteral(
    "otpauth-migration://offline?data=CioKCkhlbGxvId6tvu8SDE1pZ3JhdGVkOmtpbRoITWlncmF0ZWQgASgBMAIQ"
    "ARgBIAAoKg%3D%3D");

QString sample(const char* name) {
    return kSamples + QLatin1Char('/') + QLatin1String(name);
}

QStringList column(const QAbstractItemModel& model, const QByteArray& role) {
    const int roleId = model.roleNames().key(role);
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values << model.data(model.index(row, 0), roleId).toString();
    return values;
}

QStringList vaultNames(const HomeScreen& home) {
    QStringList names;
    for (const auto& entry : home.vault())
        names << QString::fromStdString(kestrim::memberText(entry, "name"));
    return names;
}

// A picture of the QR codes of `texts`, side by side on white, four pixels a module.
QImage qrPicture(const QStringList& texts) {
    constexpr int scale = 4;
    constexpr int quiet = 4;
    std::vector<kestrim::transfer::QrMatrix> codes;
    int width = 0;
    int height = 0;
    for (const QString& text : texts) {
        codes.push_back(*kestrim::transfer::encodeQr(text.toStdString()));
        width += (codes.back().size + 2 * quiet) * scale;
        height = std::max(height, (codes.back().size + 2 * quiet) * scale);
    }
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    int left = 0;
    for (const auto& code : codes) {
        for (int y = 0; y < code.size; ++y)
            for (int x = 0; x < code.size; ++x)
                if (code.dark(x, y))
                    painter.fillRect(left + (x + quiet) * scale, (y + quiet) * scale, scale, scale,
                                     Qt::black);
        left += (code.size + 2 * quiet) * scale;
    }
    return picture;
}

} // namespace

class TestImportController : public QObject {
    Q_OBJECT

    struct Fixture {
        MemoryStore store;
        uitest::MemoryPreferences preferences;
        kestrim::AppLocalizationsEn texts;
        std::unique_ptr<kestrim::VaultSession> vault;
        std::unique_ptr<HomeScreen> home;
        std::unique_ptr<ImportController> importer;

        explicit Fixture(const QString& document = kVault) {
            store.setValue(kVaultKey, document);
            home.reset(); // before the vault it works on
            vault = std::make_unique<kestrim::VaultSession>(store, preferences);
            home = std::make_unique<HomeScreen>(*vault, preferences, texts);
            QCoro::waitFor(home->startUp());
            importer = std::make_unique<ImportController>(*vault, *home->entryDialog(),
                                                          *home->messages(), texts);
        }
        QString message() const { return home->messages()->text(); }
    };

private slots:
    void init() { kestrim::IncomingLinks::instance().take(); }

    void filesOpenThePreview_data();
    void filesOpenThePreview();
    void encryptedFilesAskForThePassword_data();
    void encryptedFilesAskForThePassword();
    void unreadableFilesSaySoAndAddNothing_data();
    void unreadableFilesSaySoAndAddNothing();
    void accountsInTheVaultStartUnchecked();
    void confirmAddsExactlyTheCheckedAccountsAndSaves();
    void cancelAddsNothing();
    void nothingIsAddedWhileTheStoredVaultCannotBeRead();
    void aSingleLinkOpensTheEntryDialog_data();
    void aSingleLinkOpensTheEntryDialog();
    void aLinkThatCannotBeImportedSaysWhy();
    void picturesAreScannedForCodes_data();
    void picturesAreScannedForCodes();
    void clipboardContents_data();
    void clipboardContents();
    void linkPastedIntoTheSecretField_data();
    void linkPastedIntoTheSecretField();
    void incomingLinksWaitForTheUnlockedScreen();
    void aLateResultOfACancelledImportIsDropped();
};

void TestImportController::filesOpenThePreview_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<QStringList>("skipped");

    QTest::newRow("Aegis")
        << sample("aegis_plain.json") << QStringList{"GitHub", "example.org"}
        << QStringList{"alice@example.com", "bob"}
        << QStringList{"Bank (counter): Counter-based (HOTP) codes are not supported",
                       "Steam (gamer): Not a standard time-based code (Steam, for example)",
                       "Legacy (old): Unsupported algorithm",
                       "Broken (no info): Damaged or incomplete entry"};
    QTest::newRow("andOTP") << sample("andotp_plain.json") << QStringList{"Mastodon", "Gitea"}
                            << QStringList{"erin", "frank"}
                            << QStringList{
                                   "Bank (acct): Counter-based (HOTP) codes are not supported",
                                   "Typo (x): Invalid secret key"};
    QTest::newRow("2FAS")
        << sample("twofas_plain.2fas") << QStringList{"Dropbox", "example.com"}
        << QStringList{"carol@example.net", "dave"}
        << QStringList{"Counter (x): Counter-based (HOTP) codes are not supported",
                       "Steam (gamer): Not a standard time-based code (Steam, for example)",
                       "Empty (nobody): No secret key"};
    QTest::newRow("Bitwarden")
        << sample("bitwarden_plain.json") << QStringList{"GitLab", "Forum"}
        << QStringList{"grace", "heidi"}
        << QStringList{"Steam (gamer): Not a standard time-based code (Steam, for example)",
                       "Counter (judy): Counter-based (HOTP) codes are not supported"};
    // A file of links opens the preview even for one importable account per line; a line
    // without a label is named by its place.
    QTest::newRow("links") << sample("links.txt") << QStringList{"Example Corp", "niaj", "Migrated"}
                           << QStringList{"mallory@example.com", "", "kim"}
                           << QStringList{
                                  "lee: Counter-based (HOTP) codes are not supported",
                                  "#6: Damaged or incomplete entry",
                                  "Counter (olivia): Counter-based (HOTP) codes are not supported"};
}

void TestImportController::filesOpenThePreview() {
    QFETCH(QString, file);
    QFETCH(QStringList, names);
    QFETCH(QStringList, users);
    QFETCH(QStringList, skipped);
    Fixture f(QStringLiteral("[]"));
    f.importer->importFilePath(file);
    QCOMPARE(f.importer->stage(), Stage::Working);
    QTRY_COMPARE(f.importer->stage(), Stage::Preview);
    QCOMPARE(column(*f.importer->accounts(), "name"), names);
    QCOMPARE(column(*f.importer->accounts(), "username"), users);
    QStringList skippedTexts;
    for (const QVariant& item : f.importer->skipped()) {
        const QVariantMap map = item.toMap();
        skippedTexts << map.value("label").toString() + ": " + map.value("reason").toString();
    }
    QCOMPARE(skippedTexts, skipped);
    QCOMPARE(f.importer->accounts()->checkedCount(), int(names.size()));
    QCOMPARE(f.importer->sourceName(), QFileInfo(file).fileName());
    QCOMPARE(f.importer->summary(), f.texts.accountsFound(int(names.size())));
    QVERIFY(f.home->vault().empty()); // nothing is added before the user confirms
}

void TestImportController::encryptedFilesAskForThePassword_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("Aegis") << sample("aegis_encrypted.json") << "aegis-pass"
                           << QStringList{"GitHub", "example.org"};
    QTest::newRow("2FAS") << sample("twofas_encrypted.2fas") << "twofas-pass"
                          << QStringList{"Dropbox", "example.com"};
}

void TestImportController::encryptedFilesAskForThePassword() {
    QFETCH(QString, file);
    QFETCH(QString, password);
    QFETCH(QStringList, names);
    Fixture f(QStringLiteral("[]"));
    f.importer->importFilePath(file);
    QTRY_COMPARE(f.importer->stage(), Stage::Password);
    QVERIFY(f.importer->problem().isEmpty());

    // A wrong password says so and asks again; the file is not read anew from disk.
    f.importer->submitPassword(password + "x");
    QCOMPARE(f.importer->stage(), Stage::Working);
    QTRY_COMPARE(f.importer->stage(), Stage::Password);
    QCOMPARE(f.importer->problem(), f.texts.wrongImportPassword());

    f.importer->submitPassword(password);
    QTRY_COMPARE(f.importer->stage(), Stage::Preview);
    QVERIFY(f.importer->problem().isEmpty());
    QCOMPARE(column(*f.importer->accounts(), "name"), names);
    QVERIFY(f.home->vault().empty());
}

void TestImportController::unreadableFilesSaySoAndAddNothing_data() {
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<qint64>("size");        // a file of this many zero bytes instead
    QTest::addColumn<QString>("message");
    const kestrim::AppLocalizationsEn texts;
    QTest::newRow("missing") << QByteArray() << qint64(-1) << texts.importFileNotFound();
    QTest::newRow("prose") << QByteArray("Dear diary,\nno accounts here.\n") << qint64(-1)
                           << texts.importUnrecognized();
    QTest::newRow("damaged export") << QByteArray(R"({"version":1,"header":{},"db":{"entries":7}})")
                                    << qint64(-1) << texts.importMalformed();
    QTest::newRow("encrypted Bitwarden") << QByteArray("bitwarden_encrypted.json") << qint64(-1)
                                         << texts.importUnsupportedEncryption();
    QTest::newRow("larger than the limit")
        << QByteArray() << qint64(kestrim::transfer::kMaxImportFileSize + 1)
        << texts.importFileTooLarge();
    QTest::newRow("picture without a code")
        << QByteArray("png") << qint64(-1) << texts.noQrCodeFound();
}

void TestImportController::unreadableFilesSaySoAndAddNothing() {
    QFETCH(QByteArray, content);
    QFETCH(qint64, size);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    if (content.endsWith(".json")) {
        QVERIFY(QFile::copy(sample(content.constData()), path));
    } else if (content == "png") {
        QImage blank(200, 200, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QVERIFY(blank.save(path, "PNG"));
    } else if (!content.isEmpty() || size >= 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        if (size >= 0)
            QVERIFY(file.resize(size)); // sparse: the limit is checked before reading
    }
    Fixture f;
    const QString before = f.store.value(kVaultKey);
    f.importer->importFilePath(path);
    QTRY_COMPARE(f.importer->stage(), Stage::Closed);
    QCOMPARE(f.message(), message);
    QCOMPARE(f.home->vault().size(), std::size_t(2));
    QCOMPARE(f.store.value(kVaultKey), before);
}

void TestImportController::accountsInTheVaultStartUnchecked() {
    Fixture f;
    f.importer->importFilePath(sample("aegis_plain.json"));
    QTRY_COMPARE(f.importer->stage(), Stage::Preview);
    // GitHub's secret is in the vault already (under another name): marked and unchecked.
    QCOMPARE(column(*f.importer->accounts(), "existing"), (QStringList{"true", "false"}));
    QCOMPARE(column(*f.importer->accounts(), "checked"), (QStringList{"false", "true"}));
    QCOMPARE(f.importer->accounts()->checkedCount(), 1);
}

void TestImportController::confirmAddsExactlyTheCheckedAccountsAndSaves() {
    Fixture f;
    f.importer->importFilePath(sample("links.txt"));
    QTRY_COMPARE(f.importer->stage(), Stage::Preview);
    auto* accounts = f.importer->accounts();
    // Migrated holds Old GitHub's secret: unchecked, until the user wants it anyway.
    QCOMPARE(column(*accounts, "checked"), (QStringList{"true", "true", "false"}));
    accounts->toggle(1); // niaj out
    accounts->setChecked(0, false);
    accounts->setChecked(0, true); // Example Corp back in
    accounts->setChecked(2, true);
    QCOMPARE(accounts->checkedCount(), 2);

    QSignalSpy confirmed(f.importer.get(), &ImportController::confirmed);
    f.importer->confirm();
    QTRY_COMPARE(confirmed.count(), 1);
    QCOMPARE(confirmed.at(0).at(0).toInt(), 2);
    QCOMPARE(f.importer->stage(), Stage::Closed);
    QCOMPARE(vaultNames(*f.home), (QStringList{"Old GitHub", "Bank", "Example Corp", "Migrated"}));
    QCOMPARE(f.message(), f.texts.accountsAdded(2));
    // Saved as the entry dialog would have written them.
    const auto stored = kestrim::readVaultDocument(f.store.value(kVaultKey).toStdString());
    QVERIFY(stored);
    QCOMPARE(stored->size(), std::size_t(4));
    QCOMPARE(stored->at(2).dump(),
             kestrim::makeTokenEntry("Example Corp", "mallory@example.com", "", "KRSXG5CTMVRXEZLU",
                                     "SHA1", "6", "30")
                 .dump());
    QCOMPARE(stored->at(3).dump(),
             kestrim::makeTokenEntry("Migrated", "kim", "", "JBSWY3DPEHPK3PXP", "SHA1", "6", "30")
                 .dump());
    // A second confirm has nothing left to add.
    f.importer->confirm();
    QCOMPARE(f.home->vault().size(), std::size_t(4));
}

void TestImportController::cancelAddsNothing() {
    Fixture f;
    f.importer->importFilePath(sample("andotp_plain.json"));
    QTRY_COMPARE(f.importer->stage(), Stage::Preview);
    const int writes = int(f.store.journal().count(QStringLiteral("write local_vault")));
    f.importer->cancel();
    QCOMPARE(f.importer->stage(), Stage::Closed);
    QCOMPARE(f.importer->accounts()->rowCount(), 0);
    f.importer->confirm(); // nothing to confirm any more
    QCOMPARE(vaultNames(*f.home), (QStringList{"Old GitHub", "Bank"}));
    QCOMPARE(int(f.store.journal().count(QStringLiteral("write local_vault"))), writes);
}

void TestImportController::nothingIsAddedWhileTheStoredVaultCannotBeRead() {
    MemoryStore store;
    store.setValue(kVaultKey, kVault);
    store.failNextRead();
    uitest::MemoryPreferences preferences;
    kestrim::AppLocalizationsEn texts;
    kestrim::VaultSession vault(store, preferences);
    HomeScreen home(vault, preferences, texts);
    QCoro::waitFor(home.startUp());
    QVERIFY(home.storedVaultUnavailable());
    ImportController importer(vault, *home.entryDialog(), *home.messages(), texts);
    importer.importFilePath(sample("andotp_plain.json"));
    QTRY_COMPARE(importer.stage(), Stage::Preview);
    QSignalSpy confirmed(&importer, &ImportController::confirmed);
    importer.confirm();
    QTRY_COMPARE(confirmed.count(), 1);
    QCOMPARE(confirmed.at(0).at(0).toInt(), 0);
    QVERIFY(home.vault().empty());
    QCOMPARE(store.value(kVaultKey), kVault);
    QCOMPARE(home.messages()->text(), texts.storedVaultUnavailable());
}

void TestImportController::aSingleLinkOpensTheEntryDialog_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("link") << kSingleLink;
    QTest::newRow("with spaces and a line break") << "  " + kSingleLink + "\n";
}

void TestImportController::aSingleLinkOpensTheEntryDialog() {
    QFETCH(QString, text);
    Fixture f;
    QSignalSpy requested(f.home.get(), &HomeScreen::entryDialogRequested);
    f.importer->importText(text);
    QCOMPARE(requested.count(), 1);
    QCOMPARE(f.importer->stage(), Stage::Closed);
    auto* dialog = f.home->entryDialog();
    QVERIFY(!dialog->editing());
    const auto fields = dialog->fields();
    QCOMPARE(fields.serviceName, QStringLiteral("Example"));
    QCOMPARE(fields.username, QStringLiteral("alice@example.com"));
    QCOMPARE(fields.secret, QStringLiteral("JBSWY3DPEHPK3PXQ"));
    QCOMPARE(fields.algorithm, QStringLiteral("SHA256"));
    QCOMPARE(fields.digits, QStringLiteral("8"));
    QCOMPARE(fields.period, QStringLiteral("60"));
    QVERIFY(dialog->showAdvanced());                  // settings other than the defaults are shown
    QCOMPARE(f.home->vault().size(), std::size_t(2)); // added only when the user saves
    QVERIFY(dialog->save());
    QCOMPARE(vaultNames(*f.home), (QStringList{"Old GitHub", "Bank", "Example"}));
}

void TestImportController::aLinkThatCannotBeImportedSaysWhy() {
    Fixture f;
    QSignalSpy requested(f.home.get(), &HomeScreen::entryDialogRequested);
    f.importer->importText(
        QStringLiteral("otpauth://hotp/Bank:me?secret=JBSWY3DPEHPK3PXP&counter=3"));
    QCOMPARE(f.importer->stage(), Stage::Closed);
    QCOMPARE(requested.count(), 0);
    QCOMPARE(f.message(), f.texts.skipHotp());
}

void TestImportController::picturesAreScannedForCodes_data() {
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<bool>("entryDialog");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("one link") << QStringList{kSingleLink} << true << QStringList{"Example"};
    QTest::newRow("a transfer code")
        << QStringList{kTransferLink} << false << QStringList{"Migrated"};
    QTest::newRow("two links")
        << QStringList{kSingleLink, QStringLiteral("otpauth://totp/Second:bob?secret=ONSWG4TFOQ")}
        << false << QStringList{"Example", "Second"};
    // A web address beside the link is no account.
    QTest::newRow("a link and a web address")
        << QStringList{QStringLiteral("https://example.com/"), kSingleLink} << true
        << QStringList{"Example"};
}

void TestImportController::picturesAreScannedForCodes() {
    QFETCH(QStringList, codes);
    QFETCH(bool, entryDialog);
    QFETCH(QStringList, names);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("codes.png"));
    QVERIFY(qrPicture(codes).save(path, "PNG"));

    Fixture f;
    QSignalSpy requested(f.home.get(), &HomeScreen::entryDialogRequested);
    f.importer->importFilePath(path);
    if (entryDialog) {
        QTRY_COMPARE(requested.count(), 1);
        QCOMPARE(f.importer->stage(), Stage::Closed);
        QCOMPARE(QStringList{f.home->entryDialog()->fields().serviceName}, names);
    } else {
        QTRY_COMPARE(f.importer->stage(), Stage::Preview);
        QCOMPARE(requested.count(), 0);
        QCOMPARE(column(*f.importer->accounts(), "name"), names);
    }
}

void TestImportController::clipboardContents_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("fileUrl");
    QTest::addColumn<int>("stage");
    QTest::addColumn<QString>("message");
    const kestrim::AppLocalizationsEn texts;
    QTest::newRow("a transfer link")
        << kTransferLink << false << false << int(Stage::Preview) << QString();
    QTest::newRow("a picture of two codes")
        << QString() << true << false << int(Stage::Preview) << QString();
    QTest::newRow("a copied file")
        << QString() << false << true << int(Stage::Preview) << QString();
    QTest::newRow("a whole export as text") << QStringLiteral("andotp_plain.json") << false << false
                                            << int(Stage::Preview) << QString();
    QTest::newRow("prose") << QStringLiteral("hello") << false << false << int(Stage::Closed)
                           << texts.nothingToImport();
    QTest::newRow("nothing") << QString() << false << false << int(Stage::Closed)
                             << texts.clipboardHasNothing();
}

void TestImportController::clipboardContents() {
    QFETCH(QString, text);
    QFETCH(bool, picture);
    QFETCH(bool, fileUrl);
    QFETCH(int, stage);
    QFETCH(QString, message);
    if (text.endsWith(QLatin1String(".json"))) {
        QFile file(sample(text.toLatin1().constData()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        text = QString::fromUtf8(file.readAll());
    }
    QMimeData data;
    if (!text.isEmpty())
        data.setText(text);
    if (picture)
        data.setImageData(qrPicture(
            {kSingleLink, QStringLiteral("otpauth://totp/Second:bob?secret=ONSWG4TFOQ")}));
    if (fileUrl)
        data.setUrls({QUrl::fromLocalFile(sample("twofas_plain.2fas"))});
    Fixture f;
    f.importer->importMimeData(data);
    QTRY_COMPARE(int(f.importer->stage()), stage);
    if (stage == int(Stage::Preview))
        QVERIFY(f.importer->accounts()->rowCount() > 0);
    else
        QCOMPARE(f.message(), message);
    QCOMPARE(f.home->vault().size(), std::size_t(2));
}

void TestImportController::linkPastedIntoTheSecretField_data() {
    QTest::addColumn<bool>("editing");
    QTest::newRow("new entry") << false;
    QTest::newRow("editing an entry") << true;
}

void TestImportController::linkPastedIntoTheSecretField() {
    QFETCH(bool, editing);
    Fixture f;
    f.home->showEntryDialog(editing ? 1 : -1);
    auto* dialog = f.home->entryDialog();
    QSignalSpy opened(dialog, &kestrim::EntryDialog::opened);
    dialog->setProperty("serviceName", QStringLiteral("typed"));

    // Plain text stays as typed.
    dialog->setProperty("secret", QStringLiteral("abcd efgh"));
    QCOMPARE(dialog->fields().secret, QStringLiteral("abcd efgh"));
    QCOMPARE(opened.count(), 0);

    // A link fills every field, and the view takes them anew.
    dialog->setProperty("secret", kSingleLink);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(dialog->fields().serviceName, QStringLiteral("Example"));
    QCOMPARE(dialog->fields().secret, QStringLiteral("JBSWY3DPEHPK3PXQ"));
    QCOMPARE(dialog->editing(), editing);
    QVERIFY(dialog->save());
    QCOMPARE(vaultNames(*f.home), editing ? (QStringList{"Old GitHub", "Example"})
                                          : (QStringList{"Old GitHub", "Bank", "Example"}));

    // A link that cannot be imported stays in the field, and the line under it says why (the
    // message bar would be behind the sheet). Typing on, or opening the dialog anew, clears it.
    f.home->showEntryDialog(-1);
    dialog->setProperty("secret", QStringLiteral("otpauth://steam/Steam:me?secret=JBSWY3DP"));
    QCOMPARE(dialog->fields().secret, QStringLiteral("otpauth://steam/Steam:me?secret=JBSWY3DP"));
    QCOMPARE(dialog->secretProblem(), f.texts.skipOtherKind());
    QCOMPARE(f.message(), QString());
    dialog->setProperty("secret", QStringLiteral("JBSWY3DP"));
    QCOMPARE(dialog->secretProblem(), QString());
    dialog->setProperty("secret", QStringLiteral("otpauth://hotp/Bank:me?secret=JBSWY3DP"));
    QCOMPARE(dialog->secretProblem(), f.texts.skipHotp());
    f.home->showEntryDialog(-1);
    QCOMPARE(dialog->secretProblem(), QString());

    // A transfer link closes the dialog and opens the preview.
    QSignalSpy closed(dialog, &kestrim::EntryDialog::closeRequested);
    dialog->setProperty("secret", kTransferLink);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(f.importer->stage(), Stage::Preview);
    QCOMPARE(column(*f.importer->accounts(), "name"), QStringList{"Migrated"});
}

void TestImportController::incomingLinksWaitForTheUnlockedScreen() {
    Fixture f;
    QSignalSpy requested(f.home.get(), &HomeScreen::entryDialogRequested);
    f.importer->setActive(false); // behind the unlock gate
    kestrim::IncomingLinks::instance().add({kSingleLink});
    QCOMPARE(requested.count(), 0);
    QCOMPARE(f.importer->stage(), Stage::Closed);

    f.importer->setActive(true);
    QTRY_COMPARE(requested.count(), 1);
    QCOMPARE(f.home->entryDialog()->fields().serviceName, QStringLiteral("Example"));
    QVERIFY(kestrim::IncomingLinks::instance().isEmpty());

    // A link that arrives during an import waits for it to end.
    f.importer->importFilePath(sample("andotp_plain.json"));
    QTRY_COMPARE(f.importer->stage(), Stage::Preview);
    kestrim::IncomingLinks::instance().add({kTransferLink});
    QCOMPARE(column(*f.importer->accounts(), "name"), (QStringList{"Mastodon", "Gitea"}));
    f.importer->cancel();
    QTRY_COMPARE(f.importer->stage(), Stage::Preview);
    QCOMPARE(column(*f.importer->accounts(), "name"), QStringList{"Migrated"});
}

void TestImportController::aLateResultOfACancelledImportIsDropped() {
    Fixture f;
    f.importer->importFilePath(sample("aegis_encrypted.json"));
    QTRY_COMPARE(f.importer->stage(), Stage::Password);
    f.importer->submitPassword(QStringLiteral("aegis-pass"));
    QCOMPARE(f.importer->stage(), Stage::Working);
    f.importer->cancel();
    // The decryption still finishes in the background; its result must not reopen anything.
    f.importer->importText(QStringLiteral("hello"));
    QCOMPARE(f.importer->stage(), Stage::Working);
    QTRY_COMPARE(f.importer->stage(), Stage::Closed);
    QCOMPARE(f.message(), f.texts.nothingToImport());
    // The decryption has finished and its result has been delivered: still closed.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(f.importer->stage(), Stage::Closed);
}

QTEST_MAIN(TestImportController)
#include "tst_import_controller.moc"
