// The app's side of the end-to-end protocol on its own: which protocol it picks from what a
// service answers (anything but a clear "version 2" keeps the old one), how it reads the
// prelogin and sign-in replies (a cost below the app's floor is refused: it would make the proof
// cheap to guess), the credentials it derives (the documented vectors), and each request as it
// goes on the wire. The same calls against the real service: tests/server/tst_server_e2e.cpp.
#include "cloud/api_client.h"
#include "cloud/vault_cipher.h"
#include "support/https_test_server.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

using namespace kestrim;
using testsupport::FakeCloudService;
using testsupport::HttpsTestServer;
using testsupport::ScriptedReply;

namespace {

// The salt is sixteen bytes long, and a prelogin reply carrying only the first fifteen of them is
// refused below.
const QByteArray kSalt = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
// The space, the ampersand and the umlaut are there for the wire test: an ampersand sent unescaped
// would end the form field early, so the upgrade request only compares equal if the password is
// encoded properly.
const QString kPassword = QStringLiteral("correct horse & battery ü");
// The first vector of docs/end-to-end-design.md.
const QByteArray kProof("81bb9db4dcd1db25a1f4f5864886bf05d3c269a329ddcf36e0148d37ff69d9d5");

// Hands the reply readers an object without any network, marked as free of transport failure. Text
// that does not parse gives an empty object here, so a typo in a row shows up as a missing member
// and not as a parse error.
ApiResult replyOf(const QByteArray& json) {
    return ApiResult{QJsonDocument::fromJson(json).object(), {}, ApiFailure::None, {}};
}

// The prelogin belonging to kProof: memory in KiB, then iterations, then parallelism. It is filled
// in directly because 256 KiB is below the default floor, and readPrelogin would refuse it.
// Changing the salt, the cost or the password means replacing kProof too.
Prelogin vectorPrelogin() {
    Prelogin salted;
    salted.version = ProtocolVersion::EndToEnd;
    salted.salt = kSalt;
    salted.kdf = {256, 2, 1};
    return salted;
}

// The input must not be longer than the key, because std::copy does not check the room at the
// destination. A shorter input leaves the remaining bytes zero.
e2e::Key keyFrom(const QByteArray& bytes) {
    e2e::Key key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

// Plays the service's part in a sign-in reply, where the wrapped key is Base64 text. The bytes are
// copied into the QByteArray, so the result does not depend on the local array.
QByteArray wrappedFor(const e2e::Key& wrapKey, const e2e::Key& vaultKey) {
    const auto wrapped = e2e::wrapVaultKey(wrapKey, vaultKey);
    return QByteArray(reinterpret_cast<const char*>(wrapped.data()), qsizetype(wrapped.size()))
        .toBase64();
}

} // namespace

// Qt Test runs the private slots in the order they are declared and feeds each test from the slot
// of the same name ending in _data. The tests share only the constants above: each one that needs
// a server starts its own.
class TestApiClientV2 : public QObject {
    Q_OBJECT
private slots:
    void discovery_data();
    void discovery();
    void discoveryOfServicesThatSpeakOnlyTheOldProtocol();
    void preloginReplies_data();
    void preloginReplies();
    void signInReplies();
    void derivedCredentials();
    void passwordLength_data();
    void passwordLength();
    void requestsOnTheWire();
};

// Body and status vary separately, because a 200 alone proves nothing: several rows answer 200 and
// still have to end with the old protocol.
void TestApiClientV2::discovery_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("endToEnd");
    QTest::newRow("versions 1 and 2")
        << QByteArray(R"({"success":true,"versions":[1,2]})") << 200 << true;
    QTest::newRow("with capabilities")
        << QByteArray(R"({"success":true,"capabilities":["conditional_sync"],"versions":[1,2]})")
        << 200 << true;
    // Capabilities without a version list describe an old-protocol service that merely supports
    // conditional writes, so they must not be read as a sign of version 2.
    QTest::newRow("conditional writes only")
        << QByteArray(R"({"success":true,"capabilities":["conditional_sync"]})") << 200 << false;
    QTest::newRow("version 1 only")
        << QByteArray(R"({"success":true,"versions":[1]})") << 200 << false;
    // The list has to hold the number 2. The text "2" does not count, and neither does a bare 2
    // outside a list in the next row.
    QTest::newRow("version as text")
        << QByteArray(R"({"success":true,"versions":["2"]})") << 200 << false;
    QTest::newRow("versions not a list")
        << QByteArray(R"({"success":true,"versions":2})") << 200 << false;
    QTest::newRow("unknown action")
        << QByteArray(R"({"success":false,"error":"unknown_action"})") << 400 << false;
    // The version list is right and the status is 200, yet success is false. The refusal wins over
    // the list.
    QTest::newRow("refused, versions listed")
        << QByteArray(R"({"success":false,"versions":[1,2]})") << 200 << false;
    QTest::newRow("error page") << QByteArray("<html>Not Found</html>") << 404 << false;
    QTest::newRow("server error") << QByteArray(R"({"error":"server_error"})") << 500 << false;
}

void TestApiClientV2::discovery() {
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, endToEnd);
    HttpsTestServer server;
    QVERIFY(server.listen());
    // The reply has to be queued before discoverProtocol runs, since waitFor returns only once the
    // request has been answered.
    server.enqueue(ScriptedReply::json(body, status));
    const ApiClient client(server.settings());
    QCOMPARE(QCoro::waitFor(discoverProtocol(&client)),
             endToEnd ? ProtocolVersion::EndToEnd : ProtocolVersion::Plain);
    // Exactly one request, in the error rows as well: a failed discovery settles on the old
    // protocol without asking again.
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().body, QByteArray("action=capabilities"));
}

// The test's own old-protocol service (with and without conditional writes), no service at all,
// and none set up: the old protocol each time.
void TestApiClientV2::discoveryOfServicesThatSpeakOnlyTheOldProtocol() {
    for (const bool conditional : {false, true}) {
        FakeCloudService fake;
        QVERIFY(fake.listen());
        fake.setConditionalWrites(conditional);
        const ApiClient client(fake.settings());
        QCOMPARE(QCoro::waitFor(discoverProtocol(&client)), ProtocolVersion::Plain);
    }
    // Listening on port 0 lets the system pick a free port. The URL is built while the probe still
    // listens, because serverPort() returns 0 after close(). Once closed, nothing answers there
    // and the connection fails.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    CloudSettings closed;
    closed.apiUrl = QUrl(QStringLiteral("https://127.0.0.1:%1/api.php").arg(probe.serverPort()));
    probe.close();
    const ApiClient unreachable(closed);
    QCOMPARE(QCoro::waitFor(discoverProtocol(&unreachable)), ProtocolVersion::Plain);
    // A null client means that no service is set up. It has to give the old protocol too, so
    // callers need no check of their own.
    QCOMPARE(QCoro::waitFor(discoverProtocol(nullptr)), ProtocolVersion::Plain);
}

void TestApiClientV2::preloginReplies_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("version"); // 0: not usable
    const QByteArray salt = kSalt.toBase64();
    // The cost is pasted in as raw JSON, so that rows can pass text or fractions where a number
    // belongs. Leaving out the salt gives a null QByteArray and selects kSalt, while an empty but
    // non-null one would be sent as it is.
    const auto endToEnd = [&](const char* kdf, const QByteArray& saltText = {}) {
        return QByteArray(R"({"success":true,"version":2,"salt":")") +
               (saltText.isNull() ? salt : saltText) + R"(","kdf":)" + kdf + "}";
    };
    // The lowest cost accepted: the floor itself is allowed. Taking one KiB away, 19455 instead of
    // 19456, is refused further down, so the two rows together pin the comparison as "at least".
    QTest::newRow("end-to-end") << endToEnd(
                                       R"({"memory_kib":19456,"iterations":2,"parallelism":1})")
                                << 2;
    QTest::newRow("the usual cost")
        << endToEnd(R"({"memory_kib":65536,"iterations":3,"parallelism":1})") << 2;
    QTest::newRow("old-protocol account") << QByteArray(R"({"success":true,"version":1})") << 1;
    QTest::newRow("less memory than the floor")
        << endToEnd(R"({"memory_kib":19455,"iterations":2,"parallelism":1})") << 0;
    // Each part of the cost is held to its own floor. Memory well above the minimum does not make
    // up for a single pass.
    QTest::newRow("fewer passes than the floor")
        << endToEnd(R"({"memory_kib":65536,"iterations":1,"parallelism":1})") << 0;
    // 1048577 is 1024 × 1024 + 1, one KiB more than 1 GiB. The ceiling keeps a reply from making
    // the app spend unbounded memory on a sign-in.
    QTest::newRow("more memory than the ceiling")
        << endToEnd(R"({"memory_kib":1048577,"iterations":3,"parallelism":1})") << 0;
    QTest::newRow("more lanes than the ceiling")
        << endToEnd(R"({"memory_kib":65536,"iterations":3,"parallelism":9})") << 0;
    // A number written as text is refused and not converted, although 65536 itself would be
    // acceptable.
    QTest::newRow("cost as text") << endToEnd(
                                         R"({"memory_kib":"65536","iterations":3,"parallelism":1})")
                                  << 0;
    // A fraction is refused and not rounded. A proof derived with a silently altered cost would
    // not match the one the service holds.
    QTest::newRow("fractional cost")
        << endToEnd(R"({"memory_kib":65536.5,"iterations":3,"parallelism":1})") << 0;
    QTest::newRow("no cost") << QByteArray(R"({"success":true,"version":2,"salt":")" + salt +
                                           R"("})")
                             << 0;
    // Fifteen bytes encode to twenty Base64 characters without padding, so this text decodes
    // without error and only the check of the length can refuse it.
    QTest::newRow("salt of 15 bytes")
        << endToEnd(R"({"memory_kib":65536,"iterations":3,"parallelism":1})",
                    kSalt.left(15).toBase64())
        << 0;
    QTest::newRow("salt not Base64")
        << endToEnd(R"({"memory_kib":65536,"iterations":3,"parallelism":1})",
                    "AAAA*AAAAAAAAAAAAAAAAA==")
        << 0;
    // An unknown version is not usable at all. It differs from discovery, where anything unclear
    // falls back to the old protocol.
    QTest::newRow("version 3") << QByteArray(R"({"success":true,"version":3})") << 0;
    QTest::newRow("refused") << QByteArray(R"({"success":false,"error":"rate_limit"})") << 0;
}

void TestApiClientV2::preloginReplies() {
    QFETCH(QByteArray, reply);
    QFETCH(int, version);
    // Default settings, so the default floor and ceiling apply. The rows' limits depend on them.
    const Prelogin read = readPrelogin(replyOf(reply), CloudSettings());
    QCOMPARE(read.ok(), version != 0);
    // A reply that is not usable always brings a problem text, and a usable one never does.
    QCOMPARE(read.problem.isEmpty(), version != 0);
    // Has to come before the version is dereferenced, since an unusable reply need not have one.
    if (version == 0)
        return;
    QCOMPARE(int(*read.version), version);
    // Only an end-to-end reply carries a salt, so there is nothing to compare for version 1.
    if (version == 2)
        QCOMPARE(read.salt, kSalt);
}

// The vault key comes only from a wrapped key this password opens.
void TestApiClientV2::signInReplies() {
    const e2e::DerivedKeys keys = deriveSignIn(kPassword, vectorPrelogin());
    const e2e::Key vaultKey = e2e::newVaultKey();
    // Both costs go into the reply: the account's own, 256 KiB and 2 passes, and the recommended
    // 65536 KiB and 3 passes. The gap between them is what weakerThanRecommended() has to report.
    const QByteArray kdf =
        R"("kdf":{"memory_kib":256,"iterations":2,"parallelism":1},)"
        R"("recommended_kdf":{"memory_kib":65536,"iterations":3,"parallelism":1})";
    const SignIn signedIn =
        readSignIn(replyOf(R"({"success":true,"wrapped_key":")" +
                           wrappedFor(keys.wrapKey, vaultKey) + "\"," + kdf + "}"),
                   QStringLiteral("ada@example.org"), keys);
    QVERIFY(signedIn.session);
    QCOMPARE(signedIn.session->vaultKey, vaultKey);
    // The session keeps the proof in hex because the later requests send it in place of the
    // password.
    QCOMPARE(signedIn.session->proofHex.toLatin1(), kProof);
    QCOMPARE(signedIn.session->email, QStringLiteral("ada@example.org"));
    QVERIFY(signedIn.weakerThanRecommended());

    // The same vault key wrapped under a key that is not keys.wrapKey. The reply is well formed,
    // so only the attempt to open the wrapped key can fail, and it must give no session and a
    // problem text.
    const SignIn otherKey =
        readSignIn(replyOf(R"({"success":true,"wrapped_key":")" +
                           wrappedFor(e2e::newVaultKey(), vaultKey) + "\"," + kdf + "}"),
                   QStringLiteral("ada@example.org"), keys);
    QVERIFY(!otherKey.session);
    QVERIFY(!otherKey.problem.isEmpty());
    // Success without a wrapped key is a broken reply and not a refusal, so it has to come with a
    // problem text.
    const SignIn none = readSignIn(replyOf(R"({"success":true})"), {}, keys);
    QVERIFY(!none.session);
    QVERIFY(!none.problem.isEmpty());
    const SignIn refused =
        readSignIn(replyOf(R"({"success":false,"error":"invalid_creds"})"), {}, keys);
    QVERIFY(!refused.session);
    QVERIFY(refused.problem.isEmpty()); // a refusal, for the caller to show
}

// The sign-in keys are the documented vector's; new credentials carry a fresh salt each time,
// their proof is the one a sign-in under that salt derives, and their wrapped key opens to the
// vault key given.
void TestApiClientV2::derivedCredentials() {
    QCOMPARE(QByteArray::fromStdString(e2e::toHex(deriveSignIn(kPassword, vectorPrelogin()).proof)),
             kProof);
    const e2e::Key vaultKey = e2e::newVaultKey();
    // Password, cost and vault key are the same in both calls. The fresh salt alone has to make
    // the proofs differ.
    const NewCredentials first = newCredentials(kPassword, {256, 2, 1}, vaultKey);
    const NewCredentials second = newCredentials(kPassword, {256, 2, 1}, vaultKey);
    QCOMPARE(first.salt.size(), 16);
    QVERIFY(first.salt != second.salt);
    QVERIFY(first.proofHex != second.proofHex);
    // Only the salt is replaced. Version and cost stay those of the vector, and the cost must
    // equal the {256, 2, 1} given to newCredentials, or the proofs could not match.
    Prelogin salted = vectorPrelogin();
    salted.salt = first.salt;
    const e2e::DerivedKeys keys = deriveSignIn(kPassword, salted);
    QCOMPARE(QString::fromStdString(e2e::toHex(keys.proof)), first.proofHex);
    // NewCredentials holds the wrapped key as raw bytes, so it is opened without decoding. Base64
    // is applied only when a request is built.
    const auto opened = e2e::unwrapVaultKey(
        keys.wrapKey, std::span(reinterpret_cast<const std::uint8_t*>(first.wrappedKey.constData()),
                                std::size_t(first.wrappedKey.size())));
    QCOMPARE(opened, std::optional(vaultKey));
    // Zero iterations must throw, so that no credentials are produced from a cost the key scheme
    // cannot use.
    QVERIFY_THROWS_EXCEPTION(e2e::KeySchemeError, newCredentials(kPassword, {8, 0, 1}, vaultKey));
}

// Counted in code points, as the service counts them for the old protocol: a character outside
// the BMP is one, not two.
void TestApiClientV2::passwordLength_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enough");
    QTest::newRow("7 letters") << QStringLiteral("abcdefg") << false;
    QTest::newRow("8 letters") << QStringLiteral("abcdefgh") << true;
    QTest::newRow("8 umlauts") << QStringLiteral("äöüäöüäö") << true;
    // Seven emoji are fourteen UTF-16 units. Counting with QString::size() would accept this
    // password, whereas seven code points fall short of eight.
    QTest::newRow("7 emoji") << QString::fromUtf8("😀😀😀😀😀😀😀") << false;
    QTest::newRow("8 emoji") << QString::fromUtf8("😀😀😀😀😀😀😀😀") << true;
    // Spaces count like other characters: the password is not trimmed before it is measured.
    QTest::newRow("8 spaces") << QStringLiteral("        ") << true;
    QTest::newRow("empty") << QString() << false;
}

void TestApiClientV2::passwordLength() {
    QFETCH(QString, password);
    QFETCH(bool, enough);
    QCOMPARE(passwordLongEnough(password), enough);
}

// Every request of the protocol, field by field in order; the password goes only into the one
// request that must prove it (the upgrade), and never a key.
void TestApiClientV2::requestsOnTheWire() {
    HttpsTestServer server;
    QVERIFY(server.listen());
    CloudSettings settings = server.settings();
    // Lowered from the default so that the 256 KiB, two-pass cost used in this test lies above it.
    // It is set before the client is built from these settings.
    settings.kdfFloor = {8, 1, 1};
    const ApiClient client(settings);
    const e2e::Key vaultKey = keyFrom(QByteArray(32, '\x11'));
    // Fixed values instead of newCredentials(), whose random salt would make it impossible to
    // compare the requests with constants.
    const NewCredentials next{
        kSalt, {256, 2, 1}, QString::fromLatin1(kProof), QByteArray(60, '\x22')};
    // The session's proof, 64 times the letter c, differs from kProof. A password change that
    // mixed up the current proof and the new one would therefore fail the comparison.
    const EndToEndSession session{QStringLiteral("ada@example.org"), QString(64, 'c'), vaultKey};
    const QString salt = QString::fromLatin1(kSalt.toBase64());
    const QString wrapped = QString::fromLatin1(next.wrappedKey.toBase64());
    const QList<QPair<QString, QString>> keyFields{{"salt", salt},
                                                   {"kdf_memory_kib", "256"},
                                                   {"kdf_iterations", "2"},
                                                   {"kdf_parallelism", "1"},
                                                   {"proof", QString::fromLatin1(kProof)},
                                                   {"wrapped_key", wrapped}};
    // A password change also sends the current proof under the plain name, so the fields of the
    // new credentials need the prefix to stay apart from it.
    QList<QPair<QString, QString>> newKeyFields;
    for (const auto& [name, value] : keyFields)
        newKeyFields.append({"new_" + name, value});
    const QList<QPair<QString, QString>> sessionFields{{"email", "ada@example.org"},
                                                       {"proof", QString(64, 'c')}};
    using Fields = QList<QPair<QString, QString>>;

    // The spaces around the address, and those around the reset token below, must be gone on the
    // wire. The password is sent exactly as typed.
    QCoro::waitFor(prelogin(&client, QStringLiteral(" ada@example.org ")));
    QCoro::waitFor(registerV2(&client, QStringLiteral("ada@example.org "), next));
    QCoro::waitFor(loginV2(&client, QStringLiteral("ada@example.org"),
                           deriveSignIn(kPassword, vectorPrelogin())));
    QCoro::waitFor(fetchV2(&client, session));
    QCoro::waitFor(syncV2(&client, session, "[]", 7));
    QCoro::waitFor(changePasswordV2(&client, session, next));
    QCoro::waitFor(resetPasswordV2(&client, QStringLiteral("ada@example.org"),
                                   QStringLiteral(" TOKEN "), next));
    QCoro::waitFor(deleteAccountV2(&client, session));
    QCoro::waitFor(upgradeAccount(&client, QStringLiteral("ada@example.org"), kPassword, next,
                                  vaultKey, std::string("[]"), 3));
    // Without a vault and a base version the upgrade has to leave out the vault, iv and
    // base_version fields entirely, not send them empty.
    QCoro::waitFor(upgradeAccount(&client, QStringLiteral("ada@example.org"), kPassword, next,
                                  vaultKey, std::nullopt, std::nullopt));
    const auto& requests = server.requests();
    // Ten calls, ten requests, with no retries. Each waitFor finishes before the next call starts,
    // so the index in the list is the order of the calls above.
    QCOMPARE(requests.size(), 10);

    QCOMPARE(requests[0].formFields(),
             (Fields{{"action", "prelogin"}, {"email", "ada@example.org"}}));
    QCOMPARE(requests[1].formFields(),
             (Fields{{"action", "register_v2"}, {"email", "ada@example.org"}} + keyFields));
    QCOMPARE(requests[2].formFields(), (Fields{{"action", "login_v2"},
                                               {"email", "ada@example.org"},
                                               {"proof", QString::fromLatin1(kProof)}}));
    QCOMPARE(requests[3].formFields(), (Fields{{"action", "fetch_v2"}} + sessionFields));
    // The encrypted text is not compared with a constant: the fields before it are checked
    // literally, and the vault is checked by decrypting it with the iv sent beside it.
    const Fields sync = requests[4].formFields();
    QCOMPARE(sync.mid(0, 3), (Fields{{"action", "sync_v2"}} + sessionFields));
    QCOMPARE(sync[3].first, QStringLiteral("vault"));
    QCOMPARE(sync[4].first, QStringLiteral("iv"));
    QCOMPARE(sync[5], (QPair<QString, QString>{"base_version", "7"}));
    // Action, email and proof, then vault, iv and base version: six fields and no more.
    QCOMPARE(sync.size(), 6);
    // Sealed with the session's vault key, in the old protocol's format.
    QCOMPARE(VaultCipher(vaultKey).decrypt(sync[3].second.toLatin1(),
                                           QByteArray::fromBase64(sync[4].second.toLatin1())),
             std::string("[]"));
    QCOMPARE(requests[5].formFields(),
             (Fields{{"action", "change_password_v2"}} + sessionFields + newKeyFields));
    QCOMPARE(
        requests[6].formFields(),
        (Fields{{"action", "reset_password_v2"}, {"email", "ada@example.org"}, {"token", "TOKEN"}} +
         keyFields));
    QCOMPARE(requests[7].formFields(), (Fields{{"action", "delete_account_v2"}} + sessionFields));
    const Fields upgrade = requests[8].formFields();
    // Nine fields come before the vault: action, email and password, then the six key fields.
    // Vault, iv and base version follow at 9, 10 and 11, which makes twelve.
    QCOMPARE(upgrade.mid(0, 9),
             (Fields{{"action", "upgrade"}, {"email", "ada@example.org"}, {"password", kPassword}} +
              keyFields));
    QCOMPARE(upgrade[9].first, QStringLiteral("vault"));
    QCOMPARE(VaultCipher(vaultKey).decrypt(upgrade[9].second.toLatin1(),
                                           QByteArray::fromBase64(upgrade[10].second.toLatin1())),
             std::string("[]"));
    QCOMPARE(upgrade[11], (QPair<QString, QString>{"base_version", "3"}));
    QCOMPARE(upgrade.size(), 12);
    QCOMPARE(requests[9].formFields(),
             (Fields{{"action", "upgrade"}, {"email", "ada@example.org"}, {"password", kPassword}} +
              keyFields));
    // No key in any request.
    for (const auto& request : requests) {
        QVERIFY(!request.body.contains(QByteArray(32, '\x11').toBase64()));
        QVERIFY(!request.body.contains(QByteArray(32, '\x11').toHex()));
    }
}

// Sets up a QCoreApplication without a GUI. The network and QCoro::waitFor need its event loop.
QTEST_GUILESS_MAIN(TestApiClientV2)
#include "tst_api_client_v2.moc"
