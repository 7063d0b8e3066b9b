// Opening the vault of a fetch reply, from the reply body as the service sends it: the vault
// text is taken from the parsed reply without a UTF-16 copy, decoded and decrypted in its own
// buffer, and read from there.
#include "cloud/api_client.h"
#include "cloud/cloud_vault.h"
#include "cloud/vault_cipher.h"
#include "core/vault.h"

#include <QTest>

using kestrim::FetchedVault;

// Lets the status be a column of the test data. The macro has to stand outside every namespace.
Q_DECLARE_METATYPE(FetchedVault::Status)

namespace {

const QString kPassword = QStringLiteral("pässwörd");
// A fixed IV, so that every row's Base64 text is the same on every run.
const QByteArray kIv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");

// Encrypts under the password the test opens with unless a row names another. The view does not
// copy the document, which outlives the call.
QByteArray sealed(const std::string& document, const QString& password = kPassword) {
    return kestrim::encodeBase64(kestrim::getEncrypter(password).encrypt(
        QByteArrayView(document.data(), qsizetype(document.size())), kIv));
}

// Adds the quotes and escapes nothing. The rows with escapes rely on that: they pass backslash
// sequences that must reach the JSON parser untouched.
QByteArray quoted(const QByteArray& text) {
    return '"' + text + '"';
}

// A fetch reply as the service writes it; `vault` and `iv` are JSON values.
QByteArray reply(const QByteArray& vault,
                 const QByteArray& iv = quoted(kestrim::encodeBase64(kIv))) {
    return R"({"success":true,"vault":)" + vault + R"(,"iv":)" + iv + R"(,"version":3})";
}

// The name goes into the JSON as it is, so it must not contain a quote or a backslash. Bytes that
// are not valid UTF-8 pass through, which one row needs.
std::string entryNamed(const std::string& name) {
    return R"([{"name":")" + name + R"(","secret":"JBSWY3DPEHPK3PXP"}])";
}

} // namespace

class TestCloudVault : public QObject {
    Q_OBJECT
private slots:
    void opensFetchReply_data();
    void opensFetchReply();
};

void TestCloudVault::opensFetchReply_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<FetchedVault::Status>("status");
    QTest::addColumn<QString>("problem");   // part of it, when unreadable
    QTest::addColumn<QStringList>("names"); // the entries' names, when opened
    const auto opened = FetchedVault::Status::Opened;
    const auto absent = FetchedVault::Status::Absent;
    const auto unreadable = FetchedVault::Status::Unreadable;

    // The length of the vault text is written in 1, 2 or 4 bytes on the way out of the reply.
    const QByteArray small = sealed(entryNamed("a"));
    // Base64 turns three bytes into four characters, so 300 bytes give at least 400 characters and
    // 70000 give more than 93000. That puts the two texts beyond 255 and 65535.
    const std::string longName(300, 'n');
    const std::string hugeName(70000, 'h');
    const QByteArray huge = sealed(entryNamed(hugeName));
    // Guards the premises of the rows: without a slash in the text, the row with escaped slashes
    // would repeat the one before it.
    QVERIFY(small.size() < 256 && huge.size() > 65536 && huge.contains('/'));
    QTest::newRow("small") << reply(quoted(small)) << opened << "" << QStringList{"a"};
    QTest::newRow("over 255 characters") << reply(quoted(sealed(entryNamed(longName)))) << opened
                                         << "" << QStringList{QString::fromStdString(longName)};
    QTest::newRow("over 64 KiB") << reply(quoted(huge)) << opened << ""
                                 << QStringList{QString::fromStdString(hugeName)};
    // Escapes in the text: Qt then keeps it as UTF-16.
    QTest::newRow("slashes escaped")
        << reply(quoted(QByteArray(huge).replace("/", "\\/"))) << opened << ""
        << QStringList{QString::fromStdString(hugeName)};
    QTest::newRow("first character as a \\u escape")
        << reply(quoted("\\u00" + huge.left(1).toHex() + huge.mid(1))) << opened << ""
        << QStringList{QString::fromStdString(hugeName)};
    QTest::newRow("non-ASCII document") << reply(quoted(sealed(entryNamed("Zürich – 日本 😀"))))
                                        << opened << "" << QStringList{"Zürich – 日本 😀"};
    // The lone byte FF must come out as U+FFFD and not make the vault unreadable. The literal is
    // split because the b would otherwise be read as another hex digit of the escape.
    QTest::newRow("malformed UTF-8 in the document") << reply(quoted(sealed(entryNamed("a\xFF"
                                                                                       "b"))))
                                                     << opened << "" << QStringList{"a\uFFFDb"};
    // An encrypted empty list is a vault that was opened and has no entries, unlike the absent
    // vaults below.
    QTest::newRow("empty vault document")
        << reply(quoted(sealed("[]"))) << opened << "" << QStringList{};

    // Null, empty text and a missing member all mean that the cloud holds no vault, which is not a
    // problem to report.
    QTest::newRow("null") << reply("null") << absent << "" << QStringList{};
    QTest::newRow("empty text") << reply(R"("")") << absent << "" << QStringList{};
    QTest::newRow("no vault member")
        << QByteArray(R"({"success":true,"version":3})") << absent << "" << QStringList{};

    QTest::newRow("vault a number") << reply("5") << unreadable << "not a string" << QStringList{};
    QTest::newRow("iv a number") << reply(quoted(small), "5") << unreadable << "not a string"
                                 << QStringList{};
    QTest::newRow("wrong password")
        << reply(quoted(sealed(entryNamed("a"), "other"))) << unreadable << "tag" << QStringList{};
    // QUJD is valid Base64 for the three bytes ABC, so decoding succeeds and the length check has
    // to refuse it.
    QTest::newRow("a few characters")
        << reply(R"("QUJD")") << unreadable << "shorter" << QStringList{};
    // One character in the middle is replaced, so the length stays the same and only the illegal
    // character can be the reason.
    QTest::newRow("not Base64") << reply(quoted(huge.left(4000) + "*" + huge.mid(4001)))
                                << unreadable << "'vault'" << QStringList{};
    // The two UTF-8 bytes of the umlaut take the place of two characters, so the byte count does
    // not change.
    QTest::newRow("non-ASCII character") << reply(quoted(small.left(4) + "\xC3\xA4" + small.mid(6)))
                                         << unreadable << "'vault'" << QStringList{};
    QTest::newRow("iv not Base64")
        << reply(quoted(small), R"("AAAA*AAA")") << unreadable << "'iv'" << QStringList{};
    // Decryption succeeds here. The document is refused because it is an object where a list of
    // entries is expected.
    QTest::newRow("not a vault document") << reply(quoted(sealed(R"({"name":"a"})"))) << unreadable
                                          << "not a vault document" << QStringList{};
}

void TestCloudVault::opensFetchReply() {
    QFETCH(QByteArray, body);
    QFETCH(FetchedVault::Status, status);
    QFETCH(QString, problem);
    QFETCH(QStringList, names);

    const kestrim::ApiResult parsed = kestrim::ApiClient::parseReply(body, "application/json");
    QVERIFY2(parsed.ok(), qPrintable(parsed.error));
    const FetchedVault fetched = kestrim::openFetchedVault(kPassword, *parsed.reply);
    QCOMPARE(fetched.status, status);
    // The version is reported whatever the status, so it is known even when the vault is absent or
    // unreadable.
    QCOMPARE(fetched.version, std::optional<qint64>(3));
    // Every string contains the empty one, so this check says nothing for rows without an expected
    // text. The next one covers those.
    QVERIFY2(fetched.problem.contains(problem), qPrintable(fetched.problem));
    QCOMPARE(fetched.problem.isEmpty(), status != FetchedVault::Status::Unreadable);
    QCOMPARE(fetched.vault.has_value(), status == FetchedVault::Status::Opened);
    // Absent and unreadable replies end here, because there is no vault to dereference.
    if (!fetched.vault)
        return;
    QStringList read;
    for (const auto& entry : *fetched.vault)
        read << QString::fromStdString(kestrim::memberText(entry, kestrim::member::name));
    QCOMPARE(read, names);
}

// No application object is created, since nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestCloudVault)
#include "tst_cloud_vault.moc"
