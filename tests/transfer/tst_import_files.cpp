/*
 * Checks the import of account lists from several apps' export files, from Kestrim backups and
 * from plain lists of links. Sample files go through readImportFile, while bytes built or altered
 * in a test go through readImport or detectFormat. Results are compared as text: accepted entries
 * as a JSON dump, rejected ones as a single line of positions, labels and reasons. The plain and
 * encrypted samples of one app share the same expected text, so decryption must lead to the same
 * accounts. The last test covers matching found accounts against a vault.
 */
#include "transfer/import.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>

using kestrim::makeTokenEntry;
using kestrim::TokenEntry;
using kestrim::transfer::ImportFormat;
using kestrim::transfer::ImportStatus;

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(ImportFormat)
Q_DECLARE_METATYPE(ImportStatus)

namespace {

// The samples folder is a macro set at build time, so the tests do not depend on the working
// directory.
std::filesystem::path sample(const std::string& name) {
    return std::filesystem::path(KESTRIM_TRANSFER_SAMPLES) / name;
}

// A missing sample reads as an empty string, which then fails the row that expects a known format.
std::string readSample(const std::string& name) {
    std::ifstream in(sample(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Wraps the entries in a JSON array, so their order and each field's type take part in the
// comparison.
std::string entriesJson(const std::vector<TokenEntry>& entries) {
    return TokenEntry(entries).dump();
}

// Position 3, label "Bank (counter)" and reason hotp give "3 Bank (counter) hotp", with "; "
// between items. An empty label leaves two spaces in a row, as in "6  broken" for the list of
// links.
std::string skippedText(const kestrim::transfer::ImportPreview& preview) {
    std::string out;
    for (const auto& item : preview.skipped)
        out += (out.empty() ? "" : "; ") + std::to_string(item.position) + " " + item.label + " " +
               std::string(kestrim::transfer::skipReasonCode(item.reason));
    return out;
}

// Builds the expected text with the same dump as entriesJson, so the two can be compared directly.
std::string list(std::initializer_list<TokenEntry> entries) {
    return TokenEntry(std::vector<TokenEntry>(entries)).dump();
}

const std::string kAegisEntries = list({
    makeTokenEntry("GitHub", "alice@example.com", "", "JBSWY3DPEHPK3PXP", "SHA1", "6", "30"),
    makeTokenEntry("example.org", "bob", "example.org", "GEZDGNBVGY3TQOJQ", "SHA256", "8", "60"),
});
// Positions 3 to 6 stand beside two accepted entries, which fits counting from 1 over accepted and
// skipped entries alike.
const std::string kAegisSkipped =
    "3 Bank (counter) hotp; 4 Steam (gamer) other-kind; 5 Legacy (old) unknown-algorithm; "
    "6 Broken (no info) broken";
const std::string kTwoFasEntries = list({
    makeTokenEntry("Dropbox", "carol@example.net", "", "MZXW6YTBOI", "SHA1", "6", "30"),
    makeTokenEntry("example.com", "dave", "example.com", "KNSWG4TFOQQGC3TE", "SHA512", "8", "30"),
});
// The reason codes are part of the expected text, so renaming one in the importer breaks these
// constants.
const std::string kTwoFasSkipped =
    "3 Counter (x) hotp; 4 Steam (gamer) other-kind; 5 Empty (nobody) missing-secret";

} // namespace

class TestImportFiles : public QObject {
    Q_OBJECT
private slots:
    void readsSampleFiles_data();
    void readsSampleFiles();
    void refusesWithoutTheRightPassword_data();
    void refusesWithoutTheRightPassword();
    void detectsFormats_data();
    void detectsFormats();
    void refusesMalformedFiles_data();
    void refusesMalformedFiles();
    void damagedTwoFasIsNotAWrongPassword();
    void refusesLargeFilesBeforeReading();
    void marksAccountsAlreadyInTheVault();
};

// A row holds what must be accepted and also what must be skipped, with its reason, so an entry
// that silently disappears from the skipped list fails too.
void TestImportFiles::readsSampleFiles_data() {
    QTest::addColumn<std::string>("file");
    QTest::addColumn<std::string>("password");
    QTest::addColumn<ImportFormat>("format");
    QTest::addColumn<std::string>("entries");
    QTest::addColumn<std::string>("skipped");

    QTest::newRow("Aegis plain") << std::string("aegis_plain.json") << std::string()
                                 << ImportFormat::Aegis << kAegisEntries << kAegisSkipped;
    // Same expected entries as the plain row; only the password and the reported format differ.
    QTest::newRow("Aegis encrypted")
        << std::string("aegis_encrypted.json") << std::string("aegis-pass")
        << ImportFormat::AegisEncrypted << kAegisEntries << kAegisSkipped;
    QTest::newRow("2FAS plain") << std::string("twofas_plain.2fas") << std::string()
                                << ImportFormat::TwoFas << kTwoFasEntries << kTwoFasSkipped;
    QTest::newRow("2FAS encrypted")
        << std::string("twofas_encrypted.2fas") << std::string("twofas-pass")
        << ImportFormat::TwoFasEncrypted << kTwoFasEntries << kTwoFasSkipped;
    // The accepted and skipped entries alternate here, so one bad entry must not stop the reading
    // of those after it.
    QTest::newRow("andOTP plain")
        << std::string("andotp_plain.json") << std::string() << ImportFormat::AndOtp
        << list({makeTokenEntry("Mastodon", "erin", "", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ",
                                "SHA512", "8", "30"),
                 makeTokenEntry("Gitea", "frank", "", "ORSXG5BAMJQXGZJT", "SHA1", "6", "30")})
        << std::string("2 Bank (acct) hotp; 4 Typo (x) invalid-secret");
    // Two entries are accepted and two skipped, yet the last position is 6: some items are passed
    // over without being reported in either list.
    QTest::newRow("Bitwarden plain")
        << std::string("bitwarden_plain.json") << std::string() << ImportFormat::Bitwarden
        << list({makeTokenEntry("GitLab", "grace", "gitlab.com", "NBSWY3DPO5XXE3DE", "SHA1", "6",
                                "30"),
                 makeTokenEntry("Forum", "heidi", "forum.example.com", "JBSWY3DPEHPK3PXQ", "SHA1",
                                "6", "30")})
        << std::string("3 Steam (gamer) other-kind; 6 Counter (judy) hotp");
    // The second link has a name but no account, and its own algorithm, digits and period, so
    // these must be taken from the link and not from the defaults.
    QTest::newRow("text file of links")
        << std::string("links.txt") << std::string() << ImportFormat::LinkList
        << list({makeTokenEntry("Example Corp", "mallory@example.com", "", "KRSXG5CTMVRXEZLU",
                                "SHA1", "6", "30"),
                 makeTokenEntry("niaj", "", "", "ONSWG4TFOQ", "SHA256", "8", "60"),
                 makeTokenEntry("Migrated", "kim", "", "JBSWY3DPEHPK3PXP", "SHA1", "6", "30")})
        << std::string("5 lee hotp; 6  broken; 7 Counter (olivia) hotp");
}

void TestImportFiles::readsSampleFiles() {
    QFETCH(std::string, file);
    QFETCH(std::string, password);
    QFETCH(ImportFormat, format);
    QFETCH(std::string, entries);
    QFETCH(std::string, skipped);
    const auto result = kestrim::transfer::readImportFile(sample(file), password);
    // Checked first, because a refused file has empty lists and the later comparisons would hide
    // the cause.
    QCOMPARE(kestrim::transfer::importStatusCode(result.status), std::string_view("ok"));
    QCOMPARE(result.format, format);
    QCOMPARE(entriesJson(result.preview.entries), entries);
    QCOMPARE(skippedText(result.preview), skipped);
}

// An empty password means that none was given and must yield PasswordRequired, so that it can be
// told apart from a wrong one.
void TestImportFiles::refusesWithoutTheRightPassword_data() {
    QTest::addColumn<std::string>("file");
    QTest::addColumn<std::string>("password");
    QTest::addColumn<ImportStatus>("status");
    QTest::newRow("Aegis, no password")
        << std::string("aegis_encrypted.json") << std::string() << ImportStatus::PasswordRequired;
    // The wrong passwords are near misses, here one letter short and for 2FAS a different letter
    // case, so a comparison that trims or folds case would be noticed.
    QTest::newRow("Aegis, wrong password")
        << std::string("aegis_encrypted.json") << std::string("aegis-pas")
        << ImportStatus::WrongPassword;
    QTest::newRow("2FAS, no password")
        << std::string("twofas_encrypted.2fas") << std::string() << ImportStatus::PasswordRequired;
    QTest::newRow("2FAS, wrong password")
        << std::string("twofas_encrypted.2fas") << std::string("Twofas-pass")
        << ImportStatus::WrongPassword;
    // This kind of file cannot be opened with any password, so the status must not suggest trying
    // another one.
    QTest::newRow("Bitwarden encrypted, any password")
        << std::string("bitwarden_encrypted.json") << std::string("pw")
        << ImportStatus::UnsupportedEncryption;
}

void TestImportFiles::refusesWithoutTheRightPassword() {
    QFETCH(std::string, file);
    QFETCH(std::string, password);
    QFETCH(ImportStatus, status);
    const auto result = kestrim::transfer::readImportFile(sample(file), password);
    QCOMPARE(kestrim::transfer::importStatusCode(result.status),
             kestrim::transfer::importStatusCode(status));
    // Neither list may be filled on a refusal, or a caller could show accounts from a file that
    // was not opened.
    QVERIFY(result.preview.entries.empty());
    QVERIFY(result.preview.skipped.empty());
}

// Detection gets only the bytes, with no file name or password, so the encrypted formats must be
// recognisable from their unencrypted outer parts.
void TestImportFiles::detectsFormats_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<ImportFormat>("format");
    QTest::newRow("Aegis plain") << readSample("aegis_plain.json") << ImportFormat::Aegis;
    QTest::newRow("Aegis encrypted")
        << readSample("aegis_encrypted.json") << ImportFormat::AegisEncrypted;
    QTest::newRow("2FAS plain") << readSample("twofas_plain.2fas") << ImportFormat::TwoFas;
    QTest::newRow("2FAS encrypted")
        << readSample("twofas_encrypted.2fas") << ImportFormat::TwoFasEncrypted;
    QTest::newRow("andOTP") << readSample("andotp_plain.json") << ImportFormat::AndOtp;
    QTest::newRow("Bitwarden") << readSample("bitwarden_plain.json") << ImportFormat::Bitwarden;
    // Recognised even though it cannot be imported; that is what allows the precise
    // UnsupportedEncryption status.
    QTest::newRow("Bitwarden encrypted")
        << readSample("bitwarden_encrypted.json") << ImportFormat::BitwardenEncrypted;
    QTest::newRow("links") << readSample("links.txt") << ImportFormat::LinkList;
    // The explicit length of 10 is needed because the text contains a null byte: eight letters
    // plus two version bytes. Without it the string would stop after the letters.
    QTest::newRow("backup magic") << std::string("KESTRIMB\x00\x01", 10) << ImportFormat::Backup;
    QTest::newRow("other JSON object") << std::string(R"({"a":1})") << ImportFormat::Unknown;
    // Cut off after a key that Aegis files use, so a familiar word in the text must not be enough
    // for a match.
    QTest::newRow("broken JSON") << std::string(R"({"db":)") << ImportFormat::Unknown;
    QTest::newRow("prose") << std::string("Dear diary") << ImportFormat::Unknown;
    QTest::newRow("empty") << std::string() << ImportFormat::Unknown;
}

void TestImportFiles::detectsFormats() {
    QFETCH(std::string, bytes);
    QFETCH(ImportFormat, format);
    QCOMPARE(kestrim::transfer::detectFormat(bytes), format);
}

// Three kinds of refusal are kept apart: Malformed for a known format with wrong contents,
// UnsupportedVersion for a known format with an unknown version number, and Unrecognized when no
// format fits.
void TestImportFiles::refusesMalformedFiles_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<ImportStatus>("status");
    QTest::newRow("Aegis, entries not a list")
        << std::string(
               R"({"version":1,"header":{"slots":null,"params":null},"db":{"version":2,"entries":{}}})")
        << ImportStatus::Malformed;
    QTest::newRow("Aegis, unknown version")
        << std::string(R"({"version":2,"header":{},"db":{"version":2,"entries":[]}})")
        << ImportStatus::UnsupportedVersion;
    // A "db" that is text and not an object marks the encrypted form, so its Base64 is what fails
    // here.
    QTest::newRow("Aegis encrypted, db not Base64")
        << std::string(
               R"({"version":1,"header":{"slots":[],"params":{"nonce":"00","tag":"00"}},"db":"***"})")
        << ImportStatus::Malformed;
    QTest::newRow("2FAS, unknown schema")
        << std::string(R"({"services":[],"schemaVersion":99})") << ImportStatus::UnsupportedVersion;
    // The sealed text has two parts separated by a colon where three are needed. A password is
    // supplied, so the result must blame the shape of the file and not the password.
    QTest::newRow("2FAS encrypted, not three parts")
        << std::string(R"({"services":[],"schemaVersion":4,"servicesEncrypted":"AAAA:AAAA"})")
        << ImportStatus::Malformed;
    QTest::newRow("Bitwarden, items not a list")
        << std::string(R"({"encrypted":false,"items":3})") << ImportStatus::Malformed;
    // The brackets balance, so this is well-formed JSON, but 10000 levels could exhaust the stack
    // of a recursive parser. The importer must refuse it without crashing.
    QTest::newRow("deeply nested JSON")
        << std::string(10000, '[') + std::string(10000, ']') << ImportStatus::Unrecognized;
    QTest::newRow("text without a link") << std::string("one\ntwo\n") << ImportStatus::Unrecognized;
}

void TestImportFiles::refusesMalformedFiles() {
    QFETCH(std::string, bytes);
    QFETCH(ImportStatus, status);
    // The password is given for all rows, so that PasswordRequired cannot mask the status under
    // test. Plain formats simply do not need it.
    const auto result = kestrim::transfer::readImport(bytes, "pw");
    QCOMPARE(kestrim::transfer::importStatusCode(result.status),
             kestrim::transfer::importStatusCode(status));
    QVERIFY(result.preview.entries.empty());
    QVERIFY(result.preview.skipped.empty());
}

void TestImportFiles::damagedTwoFasIsNotAWrongPassword() {
    // One byte of the sealed accounts changed: the reference beside them still opens under the
    // right password, so the file is damaged, and only a wrong password is called one.
    std::string bytes = readSample("twofas_encrypted.2fas");
    // The searched text is 22 characters long, so this is the index of the first character of the
    // sealed value. The space after the colon must match the sample's formatting.
    const auto sealed = bytes.find("\"servicesEncrypted\": \"") + 22;
    // If the text is not found, npos + 22 wraps around to 21 and fails this check before any byte
    // is changed.
    QVERIFY(sealed > 22);
    // Swaps in 'A' or 'B', whichever differs from the present character. Both are valid Base64, so
    // the text still decodes and only the sealed data is wrong.
    bytes[sealed + 4] = bytes[sealed + 4] == 'A' ? 'B' : 'A';
    QCOMPARE(kestrim::transfer::importStatusCode(
                 kestrim::transfer::readImport(bytes, "twofas-pass").status),
             kestrim::transfer::importStatusCode(ImportStatus::Malformed));
    // The same damaged bytes with a wrong password: the password is still what gets blamed.
    QCOMPARE(kestrim::transfer::importStatusCode(
                 kestrim::transfer::readImport(bytes, "Twofas-pass").status),
             kestrim::transfer::importStatusCode(ImportStatus::WrongPassword));
}

void TestImportFiles::refusesLargeFilesBeforeReading() {
    const auto dir = std::filesystem::path(QDir::tempPath().toStdString()) /
                     ("kestrim-import-" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::create_directories(dir);
    const auto big = dir / "big.txt";
    {
        // The inner block closes the stream, so the data is on disk before its size is looked at.
        std::ofstream out(big, std::ios::binary);
        // The link line has 35 characters and the filler 2000, so the file has 2035 bytes and
        // falls between the two limits of 1000 and 4000 used below.
        out << "otpauth://totp/x?secret=ONSWG4TFOQ\n" << std::string(2000, '#');
    }
    QCOMPARE(kestrim::transfer::readImportFile(big, {}, 1000).status, ImportStatus::TooLarge);
    // Under the larger limit the same file is accepted, which shows that the filler is no obstacle
    // and the size alone caused the refusal above.
    QCOMPARE(kestrim::transfer::readImportFile(big, {}, 4000).status, ImportStatus::Ok);
    QCOMPARE(kestrim::transfer::readImportFile(dir / "missing.txt").status, ImportStatus::NotFound);
    // A folder is reported like a missing file.
    QCOMPARE(kestrim::transfer::readImportFile(dir).status, ImportStatus::NotFound);
    std::filesystem::remove_all(dir);
}

void TestImportFiles::marksAccountsAlreadyInTheVault() {
    // The first secret is in lower case with spaces, so it matches only if both sides are
    // normalised before comparing. The second is a number and not text; it must be passed over
    // without an error.
    const kestrim::Vault vault(std::vector<TokenEntry>{
        TokenEntry::parse(R"({"name":"Old","secret":"jbsw y3dp ehpk 3pxp"})"),
        TokenEntry::parse(R"({"name":"Numeric","secret":12345})"),
    });
    const std::vector<TokenEntry> found = {
        makeTokenEntry("GitHub", "", "", "JBSWY3DPEHPK3PXP", "SHA1", "6", "30"),
        makeTokenEntry("New", "", "", "ONSWG4TFOQ", "SHA1", "6", "30"),
        makeTokenEntry("New again", "", "", "ONSWG4TFOQ", "SHA1", "6", "30"),
        makeTokenEntry("Other", "", "", "GEZDGNBV", "SHA1", "6", "30"),
    };
    // The result has one flag per found entry, in the same order. "GitHub" is true although the
    // vault calls it "Old", since the secret decides. Both "New" entries stay false: found entries
    // are compared with the vault and not with each other.
    QCOMPARE(kestrim::transfer::findExistingAccounts(found, vault),
             (std::vector<bool>{true, false, true, false}));
}

QTEST_APPLESS_MAIN(TestImportFiles)
#include "tst_import_files.moc"
