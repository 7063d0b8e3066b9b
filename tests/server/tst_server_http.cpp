// kestrim-sync over real HTTPS on loopback: statuses and JSON bodies on the wire, size limits,
// Retry-After, the verification page in two languages, the health check, TLS versions,
// connection limits, slow clients, client addresses behind proxies, and an access log that
// holds no secret.
#include "service_fixture.h"

#include <QTest>
#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace kestrim::sync;
using synctest::RunningService;

namespace {

// Some tests write this address by hand in other forms: the request tables carry it as
// ada%40example.org, and the log and metrics checks search for ada%40 and ada. Change those
// literals together with this one.
const std::string kEmail = "ada@example.org";
// The spaces and the ampersand make form encoding matter: on the wire this is pass+word+%26+more,
// and a bare & would end the field after "pass word ".
const std::string kPassword = "pass word & more";

// With exceptions turned off, a body that is not JSON gives a discarded value instead of a throw,
// and is_object() is false for it. The result must hold a response, since it is dereferenced here.
nlohmann::json jsonOf(const httplib::Result& result) {
    return nlohmann::json::parse(result->body, nullptr, false);
}

QString errorOf(const httplib::Result& result) {
    const auto body = jsonOf(result);
    if (!body.is_object() || !body.contains("error"))
        return QStringLiteral("<none>");
    return QString::fromStdString(body.at("error").get<std::string>());
}

// A verified account, through the link in its mail.
void addAccount(RunningService& s, const std::string& email, const std::string& password) {
    // The count taken before registering is also the index of the new mail: with 2 mails in the
    // box it waits for the third and reads at(2). This keeps the helper usable for a second
    // account.
    const auto before = s.box->mails().size();
    QVERIFY(s.post({{"action", "register"}, {"email", email}, {"password", password}}));
    QVERIFY(s.box->waitFor(before + 1));
    const std::string token = synctest::tokenIn(s.box->mails().at(before));
    // Opening the link is what confirms the account; until then a login with the right password
    // gets 403, as verifyPage() shows.
    const auto page = s.client()->Get(("/verify?token=" + token).c_str());
    QVERIFY(page);
    QCOMPARE(page->status, 200);
}

// A TCP connection to the port that sends `bytes` and then nothing.
int rawConnection(int port, const std::string& bytes = {}) {
    // The socket speaks bare TCP, so a caller that wants TLS does its own handshake on it. The
    // caller owns the descriptor and must close it.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        qFatal("cannot connect to the service");
    // There is one write and no retry, so a short write counts as a failure too. An empty string
    // sends nothing and leaves a silent connection.
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        qFatal("cannot write to the service");
    return fd;
}

} // namespace

// Qt Test runs the private slots in turn. A slot whose name ends in _data fills a table, and the
// slot of the same name without the ending then runs once per row. Tests share no service: those
// that need one start their own, so settings, accounts and request counts do not carry over.
class TstServerHttp : public QObject {
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void sizeLimits();
    void retryAfter();
    void verifyPage_data();
    void verifyPage();
    void healthCheck();
    void tlsBelow12Refused();
    void connectionsBeyondLimitGet503();
    void slowHeadersAreCut();
    void idleKeepAliveHoldsNoWorker();
    void tricklingConnectionsHoldNoWorker();
    void requestDeadlineEndsTrickle();
    void bodyFraming_data();
    void bodyFraming();
    void clientAddress_data();
    void clientAddress();
    void accessLogHoldsNoSecret();
    void metrics();
};

// The reply to each kind of request: status, JSON object, Content-Type.
void TstServerHttp::replies_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error"); // "" = success
    const QByteArray form = "application/x-www-form-urlencoded";
    // The body is encoded by hand, not with the fixture's encoder, so the service's decoding is
    // checked on its own: + must become a space and %26 an ampersand for the password to match.
    QTest::newRow("login") << QByteArray("POST") << QByteArray("/api.php") << form
                           << QByteArray("action=login&email=ada%40example.org&password=pass+"
                                         "word+%26+more")
                           << 200 << "";
    // A parameter after the media type must not make the service take the body for something other
    // than a form.
    QTest::newRow("form with charset") << QByteArray("POST") << QByteArray("/api.php")
                                       << QByteArray("application/x-www-form-urlencoded; "
                                                     "charset=UTF-8")
                                       << QByteArray("action=login&email=ada%40example.org&"
                                                     "password=pass+word+%26+more")
                                       << 200 << "";
    // This decodes to "pass word", the start of the real password up to its ampersand. A match on
    // the beginning alone would wrongly give 200.
    QTest::newRow("wrong password") << QByteArray("POST") << QByteArray("/api.php") << form
                                    << QByteArray("action=login&email=ada%40example.org&"
                                                  "password=pass+word")
                                    << 401 << "invalid_creds";
    QTest::newRow("fetch") << QByteArray("POST") << QByteArray("/api.php") << form
                           << QByteArray("action=fetch&email=ada%40example.org&password=pass+"
                                         "word+%26+more")
                           << 200 << "";
    // The action in this body is a valid one, so the refusal comes from the format and not from
    // the content.
    QTest::newRow("JSON body") << QByteArray("POST") << QByteArray("/api.php")
                               << QByteArray("application/json")
                               << QByteArray("{\"action\":\"login\"}") << 400 << "invalid_request";
    QTest::newRow("multipart form")
        << QByteArray("POST") << QByteArray("/api.php")
        << QByteArray("multipart/form-data; boundary=XyZ")
        << QByteArray("--XyZ\r\nContent-Disposition: form-data; name=\"action\"\r\n\r\nlogin\r\n"
                      "--XyZ--\r\n")
        << 400 << "invalid_request";
    // With two values for email there is no right one to choose, so the whole request is refused
    // instead of the first or last value being taken.
    QTest::newRow("repeated field")
        << QByteArray("POST") << QByteArray("/api.php") << form
        << QByteArray("action=login&email=a&email=b&password=x") << 400 << "invalid_request";
    QTest::newRow("unknown action")
        << QByteArray("POST") << QByteArray("/api.php") << form
        << QByteArray("action=export&email=a&password=b") << 400 << "unknown_action";
    // A wrong method on an existing path gets the same 404 and JSON error as an unknown path, not
    // a 405.
    QTest::newRow("GET on the API") << QByteArray("GET") << QByteArray("/api.php") << QByteArray()
                                    << QByteArray() << 404 << "not_found";
    QTest::newRow("other path") << QByteArray("POST") << QByteArray("/index.php") << form
                                << QByteArray("action=login") << 404 << "not_found";
}

void TstServerHttp::replies() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    // Each row gets a new service with one verified account, so a failed login in one row cannot
    // count against another.
    RunningService s;
    addAccount(s, kEmail, kPassword);
    const auto result = method == "GET" ? s.client()->Get(path.constData())
                                        : s.client()->Post(path.constData(), body.toStdString(),
                                                           contentType.constData());
    QVERIFY(result);
    QCOMPARE(result->status, status);
    // The comparison is exact and covers the error rows too: a charset parameter or an HTML error
    // page would fail it.
    QCOMPARE(QString::fromStdString(result->get_header_value("Content-Type")),
             QStringLiteral("application/json"));
    const auto json = jsonOf(result);
    QVERIFY2(json.is_object(), result->body.c_str());
    QVERIFY(json.at("success").is_boolean());
    // The error column drives both checks: an empty one demands success=true and no error member,
    // any other demands success=false and exactly that code.
    QCOMPARE(json.at("success").get<bool>(), error.isEmpty());
    QCOMPARE(errorOf(result), error.isEmpty() ? QStringLiteral("<none>") : error);
    if (body.startsWith("action=fetch")) {
        QVERIFY(json.at("vault").is_null()); // never stored: null, not ""
        QVERIFY(json.at("iv").is_null());
    }
}

// A vault over its limit (4 MiB by default) and a body over the request limit are refused
// with 413 and a JSON reply; nothing of them is stored.
void TstServerHttp::sizeLimits() {
    AccountSettings accounts = synctest::testAccountSettings();
    // The limit is set here to 4 << 20 = 4,194,304 bytes, so the sizes below keep their meaning
    // whatever the fixture's settings hold.
    accounts.maxVaultBytes = 4u << 20;
    RunningService s(accounts);
    addAccount(s, kEmail, kPassword);
    const std::string iv = "AAECAwQFBgcICQoLDA0ODw==";
    // Only the vault differs between calls. Account and iv stay valid, so a refusal can only be
    // about size.
    const auto sync = [&](const std::string& vault) {
        return s.post({{"action", "sync"},
                       {"email", kEmail},
                       {"password", kPassword},
                       {"vault", vault},
                       {"iv", iv}});
    };
    // Exactly at the limit, which must still be accepted. The letter A needs no escaping in a
    // form, so the body is only a little longer than the vault.
    const std::string atLimit(4u << 20, 'A');
    auto result = sync(atLimit);
    QVERIFY(result);
    QVERIFY2(result->status == 200, result->body.c_str());

    // Four bytes too many, 4,194,308 in all. The body stays under the request limit of 4,194,304 +
    // 65,536 = 4,259,840 bytes, so it is the vault check that answers and the error code differs
    // from the next case.
    result = sync(std::string((4u << 20) + 4, 'B'));
    QVERIFY(result);
    QCOMPARE(result->status, 413);
    QCOMPARE(errorOf(result), QStringLiteral("vault_too_large"));

    // Beyond the body limit (vault limit + 64 KiB) the body is not even read.
    result = s.post(std::string((5u << 20), 'x'));
    // The body was 5,242,880 bytes. The client must get a readable reply even though the service
    // stops before taking it all in; a bare disconnect would leave no result here.
    QVERIFY(result);
    QCOMPARE(result->status, 413);
    QCOMPARE(errorOf(result), QStringLiteral("request_too_large"));

    // The vault that comes back is the first one, so neither refused request replaced or cleared
    // it.
    result = s.post({{"action", "fetch"}, {"email", kEmail}, {"password", kPassword}});
    QVERIFY(jsonOf(result).at("vault") == atLimit);
}

void TstServerHttp::retryAfter() {
    AccountSettings accounts = synctest::testAccountSettings();
    accounts.requestsPerMinute = 2;
    RunningService s(accounts);
    const synctest::Fields login{
        {"action", "login"}, {"email", "x@example.org"}, {"password", "y"}};
    // No such account exists, so both tries fail with 401. They still use up the two requests
    // allowed per minute, and the third is refused before its credentials matter.
    QCOMPARE(s.post(login)->status, 401);
    QCOMPARE(s.post(login)->status, 401);
    const auto result = s.post(login);
    QCOMPARE(result->status, 429);
    QCOMPARE(errorOf(result), QStringLiteral("rate_limit"));
    // A missing header reads as an empty string, on which stoi throws, so it fails the test as
    // well. Zero is out of range because it would invite the client to retry at once.
    const int seconds = std::stoi(result->get_header_value("Retry-After"));
    QVERIFY(seconds >= 1 && seconds <= 60);
}

void TstServerHttp::verifyPage_data() {
    QTest::addColumn<QByteArray>("acceptLanguage");
    QTest::addColumn<bool>("validToken");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("text");
    QTest::newRow("no header") << QByteArray() << true << 200 << "en"
                               << "Your email address is confirmed.";
    QTest::newRow("German") << QByteArray("de-DE,de;q=0.9,en;q=0.8") << true << 200 << "de"
                            << "Ihre E-Mail-Adresse ist bestätigt.";
    // A language without a q value has weight 1, so en-GB beats de at 0.5. The region part must
    // not stop it from matching English.
    QTest::newRow("English first") << QByteArray("en-GB,de;q=0.5") << true << 200 << "en"
                                   << "Your email address is confirmed.";
    // The order in the header does not decide: French is not on offer, and of the other two German
    // at 0.7 beats English at 0.3 although it comes last.
    QTest::newRow("German by weight") << QByteArray("fr, en;q=0.3, de;q=0.7") << true << 200 << "de"
                                      << "Ihre E-Mail-Adresse ist bestätigt.";
    QTest::newRow("neither") << QByteArray("fr-FR") << true << 200 << "en"
                             << "Your email address is confirmed.";
    // The error page follows the language choice as well, not just the confirmation.
    QTest::newRow("wrong token, German") << QByteArray("de") << false << 400 << "de"
                                         << "Dieser Link ist ungültig";
    QTest::newRow("wrong token") << QByteArray("en") << false << 400 << "en"
                                 << "This link is invalid";
}

void TstServerHttp::verifyPage() {
    QFETCH(QByteArray, acceptLanguage);
    QFETCH(bool, validToken);
    QFETCH(int, status);
    QFETCH(QString, lang);
    QFETCH(QString, text);
    RunningService s;
    // Registers directly instead of through addAccount(), because that helper would open the link,
    // and opening it is what this test examines.
    QVERIFY(s.post({{"action", "register"}, {"email", kEmail}, {"password", kPassword}}));
    QVERIFY(s.box->waitFor(1));
    const std::string token = validToken ? synctest::tokenIn(s.box->mails().at(0)) : "NOPE";
    httplib::Headers headers;
    // A row with an empty value sends no Accept-Language header at all, which is a different case
    // from sending an empty one.
    if (!acceptLanguage.isEmpty())
        headers.emplace("Accept-Language", acceptLanguage.toStdString());
    const auto page = s.client()->Get(("/verify?token=" + token).c_str(), headers);
    QVERIFY(page);
    QCOMPARE(page->status, status);
    QCOMPARE(QString::fromStdString(page->get_header_value("Content-Type")),
             QStringLiteral("text/html; charset=utf-8"));
    const QString html = QString::fromStdString(page->body);
    QVERIFY(html.contains(QStringLiteral("<html lang=\"%1\">").arg(lang)));
    QVERIFY2(html.contains(text), qPrintable(html));
    // Checks the effect behind the page: after a valid token the login works, after a wrong one
    // the account is still unconfirmed and gets 403, not the 401 of a wrong password.
    const auto login = s.post({{"action", "login"}, {"email", kEmail}, {"password", kPassword}});
    QCOMPARE(login->status, validToken ? 200 : 403);
}

void TstServerHttp::healthCheck() {
    RunningService s;
    const auto result = s.client()->Get("/healthz");
    QVERIFY(result);
    QCOMPARE(result->status, 200);
    // Compares the whole object, so an additional member fails the test; the order of the members
    // does not matter.
    QVERIFY(jsonOf(result) == nlohmann::json({{"status", "ok"}, {"store", "sqlite"}}));
}

// TLS 1.0 and 1.1 clients get no connection; TLS 1.2 and 1.3 do.
void TstServerHttp::tlsBelow12Refused() {
    RunningService s;
    // The client offers the range from TLS 1.0 up to maxVersion, so the highest version on offer
    // is the only thing that changes between calls. OpenSSL clients verify no certificate by
    // default, so the certificate plays no part in the outcome.
    const auto handshake = [&](int maxVersion) {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_security_level(context, 0); // let this client offer old versions at all
        SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
        SSL_CTX_set_max_proto_version(context, maxVersion);
        // The cipher list is set at level 0 as well. Otherwise the client's own library could
        // reject the old versions, and that would look the same as a refusal by the service.
        SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
        SSL* ssl = SSL_new(context);
        const int fd = rawConnection(s.port());
        SSL_set_fd(ssl, fd);
        const bool ok = SSL_connect(ssl) == 1;
        // SSL_set_fd leaves the descriptor with its caller, so freeing the SSL object does not
        // close it and close(fd) is still needed.
        SSL_free(ssl);
        SSL_CTX_free(context);
        close(fd);
        return ok;
    };
    QVERIFY(!handshake(TLS1_VERSION));
    QVERIFY(!handshake(TLS1_1_VERSION));
    // These two also vouch for the refusals above: they show that the same client setup does
    // connect once the version is acceptable.
    QVERIFY(handshake(TLS1_2_VERSION));
    QVERIFY(handshake(TLS1_3_VERSION));
}

// Connections beyond the limit are answered 503 at once instead of waiting in a queue.
void TstServerHttp::connectionsBeyondLimitGet503() {
    HttpSettings http = synctest::testHttpSettings();
    http.workers = 1;
    http.maxConnections = 1;
    // Far longer than the test needs, so the silent connection is not timed out and its place is
    // still taken when the second client arrives.
    http.readTimeoutSeconds = 30;
    RunningService s(synctest::testAccountSettings(), http);
    const int holder = rawConnection(s.port()); // takes the one place (it never says hello)
    const auto result = s.client()->Get("/healthz");
    QVERIFY(result);
    QCOMPARE(result->status, 503);
    QCOMPARE(errorOf(result), QStringLiteral("server_busy"));
    // Closed only after the checks, since closing it earlier would free the one place and let the
    // second client in.
    close(holder);
}

// A client that stops in the middle of its headers is disconnected after the read timeout.
void TstServerHttp::slowHeadersAreCut() {
    // With false the service speaks HTTP without TLS, so a raw socket can send request text
    // directly.
    HttpSettings http = synctest::testHttpSettings(false);
    http.readTimeoutSeconds = 1;
    RunningService s(synctest::testAccountSettings(), http);
    // The text stops inside a header name, so the service has neither a complete line nor the
    // blank line that ends the headers.
    const int fd = rawConnection(s.port(), "POST /api.php HTTP/1.1\r\nHost: x\r\nContent-");
    char buffer[256];
    timeval bound{30, 0}; // the test's own bound, far above the service's timeout
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    QElapsedTimer timer;
    timer.start();
    // A close, or any reply sent before it, gives n >= 0. If the service does nothing, the 30 s
    // bound on the socket makes read return -1 and the check below fails.
    const ssize_t n = read(fd, buffer, sizeof buffer); // 0: the service closed the connection
    close(fd);
    QVERIFY2(n >= 0, "the service kept the connection open");
    QVERIFY(timer.elapsed() < 30000);
}

// Kept-alive connections waiting for their next request hold no worker: with more of them than
// workers, a new client is still answered (before this, it waited for an idle one to time out,
// here an hour). Each kept-alive connection still serves its next request.
void TstServerHttp::idleKeepAliveHoldsNoWorker() {
    HttpSettings http = synctest::testHttpSettings();
    http.workers = 2;
    http.idleTimeoutSeconds = 3600;
    RunningService s(synctest::testAccountSettings(), http);
    // This action is sent without email or password, so the test needs no account.
    const std::string login = synctest::encodeForm({{"action", "capabilities"}});
    std::vector<std::unique_ptr<httplib::Client>> kept;
    // Five connections against two workers: if each idle connection held a worker, the third
    // request in this loop would already be stuck. The vector keeps the clients alive, and with
    // them their open connections.
    for (int i = 0; i < 5; ++i) {
        kept.push_back(s.client());
        kept.back()->set_keep_alive(true);
        const auto result =
            kept.back()->Post("/api.php", login, "application/x-www-form-urlencoded");
        QVERIFY(result);
        QCOMPARE(result->status, 200);
    }
    const auto fresh = s.post(login); // its bound (60 s) is far below the idle timeout
    QVERIFY2(fresh, "a new client waited behind idle kept-alive connections");
    QCOMPARE(fresh->status, 200);
    for (auto& client : kept) {
        const auto again = client->Post("/api.php", login, "application/x-www-form-urlencoded");
        QVERIFY(again);
        QCOMPARE(again->status, 200);
    }
}

// 300 connections from one address that send their headers a piece at a time hold no worker:
// a normal client is answered (within its 60 s bound) while every one of them is still open
// and unfinished (their deadline, ten minutes here, has not closed any of them).
void TstServerHttp::tricklingConnectionsHoldNoWorker() {
    HttpSettings http = synctest::testHttpSettings(false);
    http.workers = 16;
    // Leaves room for the 300 slow connections and the normal client. With a lower limit the
    // client could get a 503, and the test would say nothing about workers.
    http.maxConnections = 512;
    http.readTimeoutSeconds = 600;
    http.requestTimeoutSeconds = 600;
    RunningService s(synctest::testAccountSettings(), http);
    // The text ends after a header line, without the blank line that would close the headers, so
    // even when all of it has been sent the request is incomplete.
    const std::string head = "POST /api.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/"
                             "x-www-form-urlencoded\r\nContent-Length: 9\r\n";
    std::vector<int> slow;
    slow.reserve(300);
    for (int i = 0; i < 300; ++i)
        slow.push_back(rawConnection(s.port(), head.substr(0, 10)));
    // The first 10 bytes went out with the connection, so this starts at 10. Each round sends one
    // piece on every socket, so all 300 advance together; min() shortens the last piece to what is
    // left.
    for (std::size_t piece = 10; piece < head.size(); piece += 10)
        for (int fd : slow)
            QVERIFY(write(fd, head.data() + piece, std::min<std::size_t>(10, head.size() - piece)) >
                    0);

    const auto result =
        s.post({{"action", "login"}, {"email", "x@example.org"}, {"password", "y"}});
    QVERIFY(result);
    QCOMPARE(result->status, 401);
    char byte;
    // The check does not block: -1 with EAGAIN means open and silent, 0 would mean closed by the
    // service, and 1 would mean that it had sent something.
    for (int fd : slow) {
        QCOMPARE(recv(fd, &byte, 1, MSG_DONTWAIT), ssize_t(-1)); // open, nothing answered
        QVERIFY(errno == EAGAIN || errno == EWOULDBLOCK);
        close(fd);
    }
}

// A client that keeps sending, a byte at a time, never trips the silence timeout; the request
// deadline closes it.
void TstServerHttp::requestDeadlineEndsTrickle() {
    HttpSettings http = synctest::testHttpSettings(false);
    // The silence timeout is set far out of reach, so a close within this test can only come from
    // the one-second deadline.
    http.readTimeoutSeconds = 600;
    http.requestTimeoutSeconds = 1;
    RunningService s(synctest::testAccountSettings(), http);
    const int fd = rawConnection(s.port());
    timeval bound{0, 200'000}; // each read waits this long before the next byte goes out
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    // One header value that never ends. At about 0.2 s a byte, sending it all would take over half
    // an hour, whereas a deadline of 1 s should end it after a handful of bytes.
    const std::string head =
        "POST /api.php HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(10000, 'a');
    bool closed = false;
    char buffer[256];
    for (std::size_t i = 0; i < head.size() && !closed; ++i) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the test program. The read then tells the cases apart: 0 is a close,
        // EAGAIN means only that the 0.2 s passed and the next byte is due, and any other error
        // counts as closed.
        if (send(fd, head.data() + i, 1, MSG_NOSIGNAL) != 1)
            closed = true;
        else if (const ssize_t n = read(fd, buffer, sizeof buffer); n >= 0)
            closed = n == 0 || closed;
        else
            closed = errno != EAGAIN && errno != EWOULDBLOCK;
    }
    close(fd);
    QVERIFY2(closed, "the service let a request trickle in for 10,000 bytes");
}

// Bodies must be framed by Content-Length: a chunked body (which a worker would have to read
// at the client's pace) and contradicting lengths are refused.
void TstServerHttp::bodyFraming_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("statusLine");
    const QByteArray start = "POST /api.php HTTP/1.1\r\nHost: x\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\n";
    // The terminating chunk is left out, so the refusal has to come from the headers alone and not
    // after reading the body.
    QTest::newRow("chunked") << start + "Transfer-Encoding: chunked\r\n\r\n5\r\nactio\r\n"
                             << "HTTP/1.1 411 Length Required";
    // Six bytes follow, which would satisfy either length. Choosing one would leave it open where
    // the next request begins, so the request is refused.
    QTest::newRow("two lengths") << start + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef"
                                 << "HTTP/1.1 400 Bad Request";
    QTest::newRow("length not a number") << start + "Content-Length: -5\r\n\r\n"
                                         << "HTTP/1.1 400 Bad Request";
    QTest::newRow("headers without end")
        << start + "X: " + QByteArray(20000, 'a') << "HTTP/1.1 431 Request Header Fields Too Large";
    // The counterpart to the refusals: action=no is exactly 9 bytes, so the framing is right and
    // the 400 comes from the unknown action.
    QTest::newRow("a whole request") << start + "Content-Length: 9\r\n\r\naction=no"
                                     << "HTTP/1.1 400 Bad Request";
}

void TstServerHttp::bodyFraming() {
    QFETCH(QByteArray, request);
    QFETCH(QString, statusLine);
    RunningService s(synctest::testAccountSettings(), synctest::testHttpSettings(false));
    const int fd = rawConnection(s.port(), request.toStdString());
    shutdown(fd, SHUT_WR); // done sending: what was sent is still answered
    std::string reply;
    char buffer[4096];
    ssize_t n;
    // Reads until the service closes the connection, because the reply may arrive in several parts
    // and the checks below look at its very end.
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        reply.append(buffer, std::size_t(n));
    close(fd);
    QVERIFY2(reply.starts_with(statusLine.toStdString()), reply.c_str());
    // Refusals close the connection; the whole request is answered by the router as usual.
    if (QTest::currentDataTag() != QLatin1String("a whole request"))
        QVERIFY(reply.find("Connection: close") != std::string::npos);
    // The JSON library sorts the members by name, which puts error before success. Matching at the
    // end also shows that nothing follows the body, such as a second reply.
    QVERIFY2(reply.ends_with("\"error\":\"invalid_request\",\"success\":false}") ||
                 reply.ends_with("\"error\":\"request_too_large\",\"success\":false}") ||
                 reply.ends_with("\"error\":\"unknown_action\",\"success\":false}"),
             reply.c_str());
}

void TstServerHttp::clientAddress_data() {
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("forwardedFor");
    QTest::addColumn<QString>("expected");
    QTest::newRow("direct") << "198.51.100.1"
                            << ""
                            << "198.51.100.1";
    // This peer is not in the trusted list, so anything it claims in the header is disregarded.
    QTest::newRow("untrusted peer's header ignored") << "198.51.100.1"
                                                     << "203.0.113.5"
                                                     << "198.51.100.1";
    QTest::newRow("trusted proxy") << "127.0.0.1"
                                   << "203.0.113.5"
                                   << "203.0.113.5";
    QTest::newRow("client-written entries ignored") << "127.0.0.1"
                                                    << "6.6.6.6, 203.0.113.5"
                                                    << "203.0.113.5";
    QTest::newRow("chain of trusted proxies") << "127.0.0.1"
                                              << "203.0.113.5, 10.0.0.2"
                                              << "203.0.113.5";
    // When every entry is a trusted proxy no client is left to name, and the result falls back to
    // the peer's address.
    QTest::newRow("only proxies") << "127.0.0.1"
                                  << "10.0.0.2"
                                  << "127.0.0.1";
}

void TstServerHttp::clientAddress() {
    QFETCH(QString, peer);
    QFETCH(QString, forwardedFor);
    QFETCH(QString, expected);
    // The same two proxies apply to every row. The function is called directly, without a running
    // service.
    const std::vector<std::string> trusted{"127.0.0.1", "10.0.0.2"};
    QCOMPARE(QString::fromStdString(
                 HttpFront::clientAddress(peer.toStdString(), forwardedFor.toStdString(), trusted)),
             expected);
}

// One line per request with action, status, result and client address; never a password,
// token, e-mail address or vault.
void TstServerHttp::accessLogHoldsNoSecret() {
    QTemporaryDir dir;
    const QString logFile = dir.filePath(QStringLiteral("stderr.log"));
    // Flushed first, so text already waiting in the buffer goes to the real stderr and not into
    // the captured log. The duplicate descriptor below is what allows it to be restored later.
    std::fflush(stderr);
    const int saved = dup(fileno(stderr));
    QVERIFY(std::freopen(logFile.toLocal8Bit().constData(), "w", stderr));
    std::string token;
    {
        // Lives only in this block, so the service is destroyed while stderr still points to the
        // file and its last lines are captured too.
        RunningService s;
        QVERIFY(s.post({{"action", "register"}, {"email", kEmail}, {"password", kPassword}}));
        QVERIFY(s.box->waitFor(1));
        token = synctest::tokenIn(s.box->mails().at(0));
        QVERIFY(s.client()->Get(("/verify?token=" + token).c_str()));
        QVERIFY(s.post({{"action", "sync"},
                        {"email", kEmail},
                        {"password", kPassword},
                        {"vault", "c2VjcmV0IHZhdWx0IGJ5dGVz"},
                        {"iv", "AAECAwQFBgcICQoLDA0ODw=="}}));
        // A mistyped password is often close to a real one, so it must stay out of the log as
        // well; it is among the strings searched for below.
        QVERIFY(s.post({{"action", "login"}, {"email", kEmail}, {"password", "wrong one"}}));
    }
    // The order matters: text still in the buffer when dup2 switches the descriptor would go to
    // the real stderr and be missing from the file.
    std::fflush(stderr);
    dup2(saved, fileno(stderr));
    close(saved);
    std::ifstream in(logFile.toStdString());
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string log = buffer.str();
    QVERIFY2(log.find("127.0.0.1 POST /api.php action=register status=200 result=ok") !=
                 std::string::npos,
             log.c_str());
    // The path is logged without its query, which carried the token. The search for the token
    // below depends on that.
    QVERIFY(log.find("GET /verify status=200 result=verified") != std::string::npos);
    QVERIFY(log.find("action=sync status=200 result=ok") != std::string::npos);
    QVERIFY(log.find("action=login status=401 result=invalid_creds") != std::string::npos);
    // Searches for the encoded forms as well as the plain ones, since a logged raw body would hold
    // pass+word and ada%40 and slip past a search for the plain text alone.
    for (const std::string& secret :
         {kPassword, std::string("pass+word"), std::string("wrong one"), token,
          std::string("c2VjcmV0IHZhdWx0IGJ5dGVz"), kEmail, std::string("ada%40")})
        QVERIFY2(log.find(secret) == std::string::npos, ("log holds " + secret).c_str());
}

// GET /metrics is off unless enabled; on, it counts requests by path, action and status, the
// Argon2 checks and the cache hits beside them, locks and mails, and never names a client
// address or an account.
void TstServerHttp::metrics() {
    {
        // Runs with the fixture's default settings, where the page must look like any unknown
        // path.
        RunningService off;
        const auto result = off.client()->Get("/metrics");
        QVERIFY(result);
        QCOMPARE(result->status, 404);
    }
    HttpSettings http = synctest::testHttpSettings();
    http.metrics = true;
    RunningService s(synctest::testAccountSettings(), http);
    // Accounts for one mail and one successful /verify request in the counters checked below.
    addAccount(s, kEmail, kPassword);
    const synctest::Fields fetch{{"action", "fetch"}, {"email", kEmail}, {"password", kPassword}};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(s.post(fetch)->status, 200);
    // The first four tries get 401 and the fifth locks the account and gets 403, hence the counts
    // 4 and 1 and the single lockout below. The fetches must come first, while the account is
    // still open.
    for (int i = 0; i < 5; ++i)
        s.post({{"action", "login"}, {"email", kEmail}, {"password", "wrong"}});
    // An unknown path is counted as "other", so clients cannot add labels of their own choosing,
    // and neither this path nor the address in its query may show up in the text.
    QVERIFY(s.client()->Get("/somewhere/else?email=ada@example.org"));

    const auto result = s.client()->Get("/metrics");
    QVERIFY(result);
    QCOMPARE(result->status, 200);
    QVERIFY(result->get_header_value("Content-Type").starts_with("text/plain; version=0.0.4"));
    const std::string& text = result->body;
    // The newline at the end of each string makes the number exact: without it a count of 3 would
    // also match 30.
    for (const char* line :
         {"kestrim_sync_requests_total{path=\"/api.php\",action=\"fetch\",status=\"200\"} 3\n",
          "kestrim_sync_requests_total{path=\"/api.php\",action=\"login\",status=\"401\"} 4\n",
          "kestrim_sync_requests_total{path=\"/api.php\",action=\"login\",status=\"403\"} 1\n",
          "kestrim_sync_requests_total{path=\"/verify\",action=\"\",status=\"200\"} 1\n",
          "kestrim_sync_requests_total{path=\"other\",action=\"\",status=\"404\"} 1\n",
          // the first fetch and five wrong passwords; two fetches from the cache
          "kestrim_sync_argon2_checks_total 6\n", "kestrim_sync_credential_cache_hits_total 2\n",
          "kestrim_sync_lockouts_total 1\n", "kestrim_sync_mails_queued_total 1\n",
          "kestrim_sync_mails_failed_total 0\n", "# TYPE kestrim_sync_requests_total counter\n"})
        QVERIFY2(text.find(line) != std::string::npos, (std::string(line) + text).c_str());
    for (const std::string& secret :
         {kEmail, std::string("127.0.0.1"), std::string("ada"), std::string("somewhere")})
        QVERIFY2(text.find(secret) == std::string::npos, secret.c_str());
}

// Runs the tests without creating an application object. The .moc include after it is needed
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_APPLESS_MAIN(TstServerHttp)
#include "tst_server_http.moc"
