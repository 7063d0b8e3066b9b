#include "cloud/api_client.h"
#include "support/https_test_server.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>

using kestrim::ApiClient;
using kestrim::ApiFields;
using kestrim::ApiResult;
using kestrim::CloudSettings;
using testsupport::FakeCloudService;
using testsupport::HttpsTestServer;
using testsupport::ScriptedReply;

namespace {

ApiResult sendNow(const CloudSettings& settings, const QString& action, ApiFields fields = {}) {
    const ApiClient client(settings);
    return QCoro::waitFor(client.send(action, std::move(fields)));
}

QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestApiClient : public QObject {
    Q_OBJECT
private slots:
    void requestOnTheWire();
    void formEncoding_data();
    void formEncoding();
    void replyHandling_data();
    void replyHandling();
    void replyBodies_data();
    void replyBodies();
    void transportFailures_data();
    void transportFailures();
    void anyStatusWithAJsonObjectIsAReply_data();
    void anyStatusWithAJsonObjectIsAReply();
    void oversizedReplyIsRefused();
    void replyValues_data();
    void replyValues();
    void fakeServiceAccountLifecycle();
};

void TestApiClient::requestOnTheWire() {
    HttpsTestServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::json(R"({"success":true})"));

    const QString email = QStringLiteral("jörg+test@example.org");
    const QString password = QStringLiteral("  a b&c=d+e%fü  ");
    const ApiResult result = sendNow(server.settings(), QStringLiteral("reset_password"),
                                     {{QStringLiteral("email"), email},
                                      {QStringLiteral("password"), password},
                                      {QStringLiteral("token"), QStringLiteral("t0k~en-._")}});
    QVERIFY2(result.ok(), qPrintable(result.error));

    QCOMPARE(server.requests().size(), 1);
    const auto& request = server.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/api.php"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(request.body, QByteArray("action=reset_password"
                                      "&email=j%C3%B6rg%2Btest%40example.org"
                                      "&password=++a+b%26c%3Dd%2Be%25f%C3%BC++"
                                      "&token=t0k~en-._"));
    const QList<QPair<QString, QString>> expected{{"action", "reset_password"},
                                                  {"email", email},
                                                  {"password", password},
                                                  {"token", "t0k~en-._"}};
    QCOMPARE(request.formFields(), expected);
}

void TestApiClient::formEncoding_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("unreserved stay") << "AZaz09-._~" << QByteArray("AZaz09-._~");
    QTest::newRow("space is plus") << "a b" << QByteArray("a+b");
    QTest::newRow("plus is escaped") << "a+b" << QByteArray("a%2Bb");
    QTest::newRow("separators") << "&=%?#/" << QByteArray("%26%3D%25%3F%23%2F");
    QTest::newRow("utf-8 bytes") << "ü€" << QByteArray("%C3%BC%E2%82%AC");
    QTest::newRow("empty") << "" << QByteArray("");
}

void TestApiClient::formEncoding() {
    QFETCH(QString, value);
    QFETCH(QByteArray, encoded);
    QCOMPARE(ApiClient::encodeForm({{QStringLiteral("k y"), value}, {QStringLiteral("n"), "1"}}),
             "k+y=" + encoded + "&n=1");
}

void TestApiClient::replyHandling_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("msg");   // the reply's "msg" when it is accepted
    QTest::addColumn<QString>("error"); // part of the failure's description otherwise

    const QByteArray utf8 = "{\"msg\":\"\xC3\xBC\"}";
    const QByteArray latin1 = "{\"msg\":\"\xFC\"}";
    QTest::newRow("200 object") << 200 << QByteArray("application/json")
                                << QByteArray(R"({"msg":"rate_limit"})") << "rate_limit"
                                << "";
    QTest::newRow("500 object like 200") << 500 << QByteArray("application/json")
                                         << QByteArray(R"({"msg":"rate_limit"})") << "rate_limit"
                                         << "";
    QTest::newRow("404 object") << 404 << QByteArray("application/json")
                                << QByteArray(R"({"msg":"x"})") << "x"
                                << "";
    QTest::newRow("html error page")
        << 500 << QByteArray("text/html") << QByteArray("<html><body>Oops</body></html>") << ""
        << "not JSON";
    QTest::newRow("json array") << 200 << QByteArray("application/json")
                                << QByteArray(R"([{"success":true}])") << ""
                                << "not an object";
    QTest::newRow("json string") << 200 << QByteArray("application/json") << QByteArray("\"ok\"")
                                 << ""
                                 << "not";
    QTest::newRow("empty body") << 200 << QByteArray("application/json") << QByteArray() << ""
                                << "not JSON";
    QTest::newRow("json without charset is utf-8")
        << 200 << QByteArray("application/json") << utf8 << "ü"
        << "";
    QTest::newRow("named utf-8") << 200 << QByteArray("application/json; charset=UTF-8") << utf8
                                 << "ü"
                                 << "";
    QTest::newRow("named iso-8859-1")
        << 200 << QByteArray("application/json;charset=\"iso-8859-1\"") << latin1 << "ü"
        << "";
    QTest::newRow("named utf-16le")
        << 200 << QByteArray("text/plain; charset=utf-16le")
        << QByteArray(reinterpret_cast<const char*>(u"{\"msg\":\"ü\"}"), 2 * 11) << "ü"
        << "";
    QTest::newRow("text/plain without charset is latin-1")
        << 200 << QByteArray("text/plain") << utf8 << "Ã¼"
        << "";
    QTest::newRow("no content type is latin-1") << 200 << QByteArray() << latin1 << "ü"
                                                << "";
    QTest::newRow("unknown charset is latin-1")
        << 200 << QByteArray("application/json; charset=x-klingon") << utf8 << "Ã¼"
        << "";
}

void TestApiClient::replyHandling() {
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, msg);
    QFETCH(QString, error);

    HttpsTestServer server;
    QVERIFY(server.listen());
    ScriptedReply reply;
    reply.status = status;
    reply.contentType = contentType;
    reply.body = body;
    server.enqueue(reply);

    const ApiResult result = sendNow(server.settings(), QStringLiteral("register"));
    if (msg.isEmpty()) {
        QVERIFY(!result.ok());
        QVERIFY2(result.error.contains(error), qPrintable(result.error));
    } else {
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(kestrim::replyText(*result.reply, QStringLiteral("msg")), msg);
    }
}

// How a body becomes the reply, without a connection: the parser reads the body as it came
// where its text is the body itself, and a "\/" in a string is unescaped before parsing.
void TestApiClient::replyBodies_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QVariant>("msg");  // the reply's "msg"; null when the body is refused
    QTest::addColumn<QString>("error"); // the failure's description ends so
    const QByteArray json = "application/json";
    QTest::newRow("escaped slashes")
        << json << QByteArray(R"({"msg":"a\/b\/\/c"})") << QVariant("a/b//c") << "";
    QTest::newRow("escaped backslash before a slash")
        << json << QByteArray(R"({"msg":"a\\/b\\\/c"})") << QVariant(R"(a\/b\/c)") << "";
    QTest::newRow("escaped quote before a slash")
        << json << QByteArray(R"({"msg":"\"\/","x\/y":"\/"})") << QVariant(R"("/)") << "";
    QTest::newRow("escaped slash and other escapes")
        << json << QByteArray(R"({"msg":"\u00fc\/\n"})") << QVariant("ü/\n") << "";
    QTest::newRow("malformed UTF-8 becomes U+FFFD")
        << json << QByteArray("{\"msg\":\"a\xFF\\/b\"}") << QVariant("a\uFFFD/b") << "";
    QTest::newRow("byte order mark")
        << json << QByteArray("\xEF\xBB\xBF{\"msg\":\"x\"}") << QVariant("x") << "";
    QTest::newRow("string led by U+FEFF with escaped slashes")
        << json
        << QByteArray("{\"msg\":\"\xEF\xBB\xBF"
                      "a\\/b\"}")
        << QVariant(QStringLiteral("\uFEFFa/b")) << "";
    QTest::newRow("latin-1 with escaped slashes")
        << QByteArray("text/plain") << QByteArray("{\"msg\":\"\xFC\\/\"}") << QVariant("ü/") << "";
    QTest::newRow("utf-16 with escaped slashes")
        << QByteArray("application/json; charset=utf-16le")
        << QByteArray(reinterpret_cast<const char*>(uR"({"msg":"\/"})"), 2 * 12) << QVariant("/")
        << "";
    // Offsets count bytes of the text the body decodes to, whatever was unescaped.
    QTest::newRow("error after escaped slashes")
        << json << QByteArray(R"({"msg":"\/\/"} x)") << QVariant() << "(at offset 15)";
    QTest::newRow("error inside a string after escaped slashes")
        << json << QByteArray(R"({"msg":"\/\/\uZZZZ"})") << QVariant() << "(at offset 14)";
    QTest::newRow("error right at an escaped slash")
        << json << QByteArray(R"("\/)") << QVariant() << "(at offset 1)";
    // An escape sends the parser another way through the string, with its own complaint.
    QTest::newRow("backslash at the end after an escaped slash")
        << json << QByteArray(R"({"a\/\)") << QVariant() << "invalid escape sequence (at offset 6)";
    QTest::newRow("unterminated string with escaped slashes")
        << json << QByteArray(R"({"msg":"\/\/)") << QVariant() << "(at offset 13)";
    QTest::newRow("error after a byte order mark")
        << json << QByteArray("\xEF\xBB\xBF{\"msg\":1} x") << QVariant() << "(at offset 10)";
    QTest::newRow("error after malformed UTF-8")
        << json << QByteArray("{\"msg\":\"\xFF\"} x") << QVariant() << "(at offset 14)";
}

void TestApiClient::replyBodies() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QVariant, msg);
    QFETCH(QString, error);
    const QByteArray original(body.constData(), body.size());
    const ApiResult result = ApiClient::parseReply(body, contentType);
    QCOMPARE(body, original); // the caller's body is left as it was
    if (msg.isNull()) {
        QVERIFY(!result.ok());
        QVERIFY2(result.error.endsWith(error), qPrintable(result.error));
    } else {
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(kestrim::replyText(*result.reply, QStringLiteral("msg")), msg.toString());
    }
    // The body moved in gives the same reply.
    const ApiResult moved = ApiClient::parseReply(QByteArray(original), contentType);
    QCOMPARE(moved.reply, result.reply);
    QCOMPARE(moved.error, result.error);
}

void TestApiClient::transportFailures_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("error");
    QTest::addColumn<kestrim::ApiFailure>("failure");
    QTest::newRow("closed port") << "closed"
                                 << "Cannot reach" << kestrim::ApiFailure::Unreachable;
    QTest::newRow("untrusted certificate")
        << "untrusted"
        << "secure connection" << kestrim::ApiFailure::SecureConnection;
    QTest::newRow("stall after the request") << "stall"
                                             << "stopped answering" << kestrim::ApiFailure::Stalled;
    QTest::newRow("silent after accepting") << "silent"
                                            << "stopped answering" << kestrim::ApiFailure::Stalled;
    QTest::newRow("reply trickling past the deadline")
        << "trickle"
        << "did not finish" << kestrim::ApiFailure::TooSlow;
    QTest::newRow("redirect to http") << "redirect"
                                      << "insecure" << kestrim::ApiFailure::InsecureRedirect;
}

void TestApiClient::transportFailures() {
    QFETCH(QString, situation);
    QFETCH(QString, error);
    QFETCH(kestrim::ApiFailure, failure);

    HttpsTestServer server;
    QVERIFY(server.listen());
    QTcpServer silent; // accepts connections and never says a word
    CloudSettings settings = server.settings();
    settings.stallTimeout = std::chrono::milliseconds(300);

    if (situation == u"closed") {
        settings.apiUrl.setPort(closedPort());
    } else if (situation == u"untrusted") {
        settings.extraCaCertificates.clear();
    } else if (situation == u"stall") {
        ScriptedReply stall;
        stall.stall = true;
        server.enqueue(stall);
    } else if (situation == u"trickle") {
        // A byte every 20 ms never stalls for 300 ms; the whole reply would take minutes.
        ScriptedReply trickle =
            ScriptedReply::json("{\"vault\":\"" + QByteArray(8192, 'A') + "\"}");
        trickle.trickleMs = 20;
        server.enqueue(trickle);
        settings.requestDeadline = std::chrono::milliseconds(1500);
    } else if (situation == u"silent") {
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        settings.apiUrl.setPort(silent.serverPort());
    } else if (situation == u"redirect") {
        ScriptedReply redirect = ScriptedReply::json("{}", 307);
        QUrl plain = server.apiUrl();
        plain.setScheme(QStringLiteral("http"));
        redirect.extraHeaders.append({"Location", plain.toEncoded()});
        server.enqueue(redirect);
    }

    const ApiResult result = sendNow(settings, QStringLiteral("fetch"));
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(error, Qt::CaseInsensitive), qPrintable(result.error));
    // The kind is what the screens turn into the user's text.
    QCOMPARE(result.failure, failure);
}

void TestApiClient::anyStatusWithAJsonObjectIsAReply_data() {
    QTest::addColumn<int>("status");
    for (int status : {200, 400, 401, 403, 404, 407, 409, 418, 422, 429, 500, 502, 503})
        QTest::addRow("%d", status) << status;
}

void TestApiClient::anyStatusWithAJsonObjectIsAReply() {
    QFETCH(int, status);
    HttpsTestServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::json(R"({"error":"invalid_creds"})", status));
    const ApiResult result = sendNow(server.settings(), QStringLiteral("fetch"));
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(kestrim::replyText(*result.reply, QStringLiteral("error")),
             QStringLiteral("invalid_creds"));
}

void TestApiClient::oversizedReplyIsRefused() {
    HttpsTestServer server;
    QVERIFY(server.listen());
    CloudSettings settings = server.settings();
    settings.maxReplyBytes = 4096;
    server.enqueue(
        ScriptedReply::json("{\"vault\":\"" + QByteArray(8192, 'A') + "\",\"iv\":\"\"}"));
    const ApiResult result = sendNow(settings, QStringLiteral("fetch"));
    QVERIFY(!result.ok());
    QCOMPARE(result.failure, kestrim::ApiFailure::TooLarge);
    // A reply within the limit still passes.
    server.enqueue(
        ScriptedReply::json("{\"vault\":\"" + QByteArray(1024, 'A') + "\",\"iv\":\"\"}"));
    QVERIFY(sendNow(settings, QStringLiteral("fetch")).ok());
}

void TestApiClient::replyValues_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<QVariant>("errorText"); // null: no text
    QTest::newRow("true") << QByteArray(R"({"success":true})") << true << QVariant();
    QTest::newRow("false with code") << QByteArray(R"({"success":false,"error":"invalid_creds"})")
                                     << false << QVariant("invalid_creds");
    QTest::newRow("number 1") << QByteArray(R"({"success":1,"error":42})") << false
                              << QVariant("42");
    QTest::newRow("string true") << QByteArray(R"({"success":"true","error":true})") << false
                                 << QVariant("true");
    QTest::newRow("absent, object code")
        << QByteArray(R"({"error":{"a":[1,2.5]}})") << false << QVariant(R"({"a":[1,2.5]})");
    QTest::newRow("null code") << QByteArray(R"({"error":null})") << false << QVariant();
}

void TestApiClient::replyValues() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, succeeded);
    QFETCH(QVariant, errorText);
    const QJsonObject parsed = object(reply.constData());
    QCOMPARE(kestrim::replySucceeded(parsed), succeeded);
    const std::optional<QString> expected =
        errorText.isNull() ? std::nullopt : std::optional<QString>(errorText.toString());
    QCOMPARE(kestrim::replyText(parsed, QStringLiteral("error")), expected);
}

// The fake service stands in for the real one in the screen and sync tests; its replies must
// follow the protocol's tables.
void TestApiClient::fakeServiceAccountLifecycle() {
    FakeCloudService service;
    QVERIFY(service.listen());
    const CloudSettings settings = service.settings();
    const auto call = [&](const char* action, ApiFields fields) {
        const ApiResult result = sendNow(settings, QString::fromLatin1(action), std::move(fields));
        return result.reply.value_or(QJsonObject{{"transport", result.error}});
    };
    const QString email = QStringLiteral("ann@example.org");

    QCOMPARE(call("register", {{"email", email}, {"password", "short"}}),
             object(R"({"error":"pass_too_short"})"));
    QCOMPARE(call("register", {{"email", email}, {"password", "long enough"}}),
             object(R"({"msg":"reg_success"})"));
    QCOMPARE(call("register", {{"email", email}, {"password", "long enough"}}),
             object(R"({"error":"email_exists"})"));
    QCOMPARE(call("login", {{"email", email}, {"password", "long enough"}}),
             object(R"({"success":false,"error":"not_verified"})"));
    service.accounts()[email].verified = true;
    QCOMPARE(call("login", {{"email", email}, {"password", "long enough"}}),
             object(R"({"success":true})"));
    QCOMPARE(call("login", {{"email", email}, {"password", "long enough "}}),
             object(R"({"success":false,"error":"invalid_creds"})"));

    QCOMPARE(call("fetch", {{"email", email}, {"password", "long enough"}}),
             object(R"({"vault":null})"));
    QCOMPARE(
        call(
            "sync",
            {{"email", email}, {"password", "long enough"}, {"vault", "dmF1bHQ="}, {"iv", "aXY="}}),
        object(R"({"success":true})"));
    QCOMPARE(call("fetch", {{"email", email}, {"password", "long enough"}}),
             object(R"({"vault":"dmF1bHQ=","iv":"aXY="})"));
    QCOMPARE(call("fetch", {{"email", email}, {"password", "wrong"}}),
             object(R"({"error":"invalid_creds"})"));

    QCOMPARE(call("reset_request", {{"email", email}, {"password", ""}}),
             object(R"({"msg":"reset_sent"})"));
    const QString token = service.issuedToken(email);
    QVERIFY(!token.isEmpty());
    QCOMPARE(call("reset_password",
                  {{"email", email}, {"password", "brand new pw"}, {"token", token + "x"}}),
             object(R"({"success":false,"error":"invalid_token"})"));
    QCOMPARE(
        call("reset_password", {{"email", email}, {"password", "brand new pw"}, {"token", token}}),
        object(R"({"success":true})"));
    QVERIFY(service.issuedToken(email).isEmpty());
    QCOMPARE(call("fetch", {{"email", email}, {"password", "brand new pw"}}),
             object(R"({"vault":null})"));

    ScriptedReply locked = ScriptedReply::json(R"({"error":"account_locked"})", 429);
    service.overrideNext(QStringLiteral("change_password"), locked);
    QCOMPARE(call("change_password",
                  {{"email", email}, {"password", "brand new pw"}, {"new_password", "x"}}),
             object(R"({"error":"account_locked"})"));
    QCOMPARE(
        call("change_password",
             {{"email", email}, {"password", "brand new pw"}, {"new_password", "another one"}}),
        object(R"({"success":true})"));
    QCOMPARE(call("delete_account", {{"email", email}, {"password", "another one"}}),
             object(R"({"success":true})"));
    QVERIFY(!service.accounts().contains(email));
    QCOMPARE(call("delete_account", {{"email", email}, {"password", "another one"}}),
             object(R"({"error":"invalid_creds"})"));

    QCOMPARE(service.server().requests().last().formFields().first().first,
             QStringLiteral("action"));
}

QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
