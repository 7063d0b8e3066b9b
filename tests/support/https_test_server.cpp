/*
 * Runs a scripted HTTPS server inside the test process and, on top of it, an in-memory account and
 * vault service. Bytes from a socket collect in a buffer until the request is complete; it is then
 * recorded, announced by signal and turned into a ScriptedReply by the handler or the queue, and
 * the reply's flags decide whether it is sent now, later, on release or not at all. The fake
 * service is one such handler: it takes an override or works out an answer from its accounts, then
 * adds delays and holds. Sockets and timers need a running event loop, so a test must keep it
 * spinning.
 */
#include "support/https_test_server.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>
#include <QTimer>

namespace testsupport {

namespace {

// An unreadable file yields empty bytes and a warning, not a failure. The private key built from
// them is then null, so the warning is the clue when TLS connections fail.
QByteArray readFileOrEmpty(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("HttpsTestServer: cannot read %s", qPrintable(path));
        return {};
    }
    return file.readAll();
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Plus signs must become spaces before the percent escapes are decoded; the other way round, an
// escaped plus would be lost as well. "a+b%2Bc" gives "a b+c".
QString formDecode(QByteArray part) {
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

QByteArray compactJson(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// RecordedRequest, ScriptedReply

QByteArray RecordedRequest::header(const QByteArray& name) const {
    // When a header is repeated, the first one sent wins.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QList<QPair<QString, QString>> RecordedRequest::formFields() const {
    QList<QPair<QString, QString>> fields;
    // Splitting an empty array still yields one empty piece, which would show up as a field
    // without a name.
    if (body.isEmpty())
        return fields;
    for (const QByteArray& pair : body.split('&')) {
        // Only the first '=' separates name and value, so "iv=ab==" keeps "ab==" as its value. A
        // pair without '=' becomes a name with an empty value.
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            fields.append({formDecode(pair), QString()});
        else
            fields.append({formDecode(pair.left(eq)), formDecode(pair.mid(eq + 1))});
    }
    return fields;
}

// Decodes the whole body again on each call. The first field of that name wins, and an absent
// field looks the same as an empty one.
QString RecordedRequest::field(const QString& name) const {
    for (const auto& [key, value] : formFields()) {
        if (key == name)
            return value;
    }
    return {};
}

ScriptedReply ScriptedReply::json(const QByteArray& body, int status) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

ScriptedReply ScriptedReply::badGateway() {
    ScriptedReply reply;
    reply.status = 502;
    reply.contentType = "text/html";
    reply.body = "<html>Bad Gateway</html>";
    return reply;
}

// ---------------------------------------------------------------------------------------------
// HttpsTestServer

namespace {

// Sends the head and body in one write or, with trickleMs set, the head at once and the body from
// a timer. Content-Length states the full body size either way, and disconnectFromHost() closes
// only after the pending bytes have been written.
void sendReply(QTcpSocket* socket, const ScriptedReply& reply) {
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto& [name, value] : reply.extraHeaders)
        head += name + ": " + value + "\r\n";
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (reply.trickleMs <= 0) {
        socket->write(head + reply.body);
        socket->disconnectFromHost();
        return;
    }
    socket->write(head);
    // As a child of the socket the timer ends with it. The lambda owns a copy of the body and its
    // position: three bytes at 50 ms go out after 50, 100 and 150 ms, and the close follows the
    // last one.
    auto* trickle = new QTimer(socket);
    QObject::connect(trickle, &QTimer::timeout, socket,
                     [socket, body = reply.body, sent = 0]() mutable {
                         // The timer keeps firing until the socket is deleted, so ticks after the
                         // close has begun or the client has left must do nothing.
                         if (socket->state() != QAbstractSocket::ConnectedState)
                             return;
                         socket->write(body.mid(sent++, 1));
                         if (sent >= body.size())
                             socket->disconnectFromHost();
                     });
    trickle->start(reply.trickleMs);
}

} // namespace

struct HttpsTestServer::Private {
    explicit Private(HttpsTestServer* owner)
        : q(owner) {}

    // The owner, needed here to emit its requestReceived signal.
    HttpsTestServer* q;
    Handler handler;
    QList<ScriptedReply> queue;
    QList<RecordedRequest> requests;
    QHash<QTcpSocket*, QByteArray> buffers; // connections still reading their request
    // The QPointer turns null when a client's socket is deleted, but the entry keeps its index
    // until it is released or dropped.
    QList<QPair<QPointer<QTcpSocket>, ScriptedReply>> held;
    // Declared last so that it goes first: its sockets' last signals still find the rest.
    QSslServer server;

    void onReadyRead(QTcpSocket* socket);
};

HttpsTestServer::HttpsTestServer(QObject* parent)
    : QObject(parent)
    , d(new Private(this)) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> chain =
        QSslCertificate::fromPath(QStringLiteral(KESTRIM_TEST_SERVER_CERT_FILE));
    if (!chain.isEmpty())
        config.setLocalCertificate(chain.first());
    // Algorithm and encoding are fixed here, so the key file has to hold an elliptic curve key in
    // PEM form.
    config.setPrivateKey(QSslKey(readFileOrEmpty(QStringLiteral(KESTRIM_TEST_SERVER_KEY_FILE)),
                                 QSsl::Ec, QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    d->server.setSslConfiguration(config);

    connect(&d->server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (d->server.hasPendingConnections()) {
            QTcpSocket* socket = d->server.nextPendingConnection();
            if (!socket)
                continue;
            d->buffers.insert(socket, {});
            connect(socket, &QTcpSocket::readyRead, this,
                    [this, socket] { d->onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Forgets a client that left before its request was complete. The pointer serves only
            // as a key here, since the socket is already being destroyed.
            connect(socket, &QObject::destroyed, this,
                    [this, socket] { d->buffers.remove(socket); });
            // Bytes may have arrived before readyRead was connected; no further signal would
            // announce them, and the request would wait forever.
            if (socket->bytesAvailable() > 0)
                d->onReadyRead(socket);
        }
    });
}

HttpsTestServer::~HttpsTestServer() {
    delete d;
}

bool HttpsTestServer::listen() {
    return d->server.listen(QHostAddress::LocalHost, 0);
}

QUrl HttpsTestServer::apiUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral("127.0.0.1"));
    // The port is 0 until listen() has succeeded, so URLs and settings have to be taken after it.
    url.setPort(d->server.serverPort());
    url.setPath(QStringLiteral("/api.php"));
    return url;
}

QString HttpsTestServer::caFile() {
    return QStringLiteral(KESTRIM_TEST_CA_FILE);
}

QList<QSslCertificate> HttpsTestServer::caCertificates() {
    return QSslCertificate::fromPath(caFile());
}

kestrim::CloudSettings HttpsTestServer::settings() const {
    kestrim::CloudSettings settings;
    settings.apiUrl = apiUrl();
    settings.extraCaCertificates = caCertificates();
    return settings;
}

void HttpsTestServer::setHandler(Handler handler) {
    // An installed handler takes precedence over the queue; setting an empty function brings the
    // queue back into use.
    d->handler = std::move(handler);
}

void HttpsTestServer::enqueue(ScriptedReply reply) {
    d->queue.append(std::move(reply));
}

const QList<RecordedRequest>& HttpsTestServer::requests() const {
    // This is the live list: it grows while the event loop runs and is emptied by clearRequests(),
    // so copy whatever must outlast that.
    return d->requests;
}

void HttpsTestServer::clearRequests() {
    d->requests.clear();
}

void HttpsTestServer::dropHeld(int index) {
    if (index < 0 || index >= d->held.size())
        return;
    // Later entries move down by one, so after index 0 is taken the former index 1 is the new 0.
    const auto held = d->held.takeAt(index);
    if (held.first)
        held.first->abort();
}

int HttpsTestServer::heldCount() const {
    return int(d->held.size());
}

void HttpsTestServer::releaseHeld(int index) {
    if (index < 0 || index >= d->held.size())
        return;
    // The entry leaves the list even when the client has gone, in which case nothing is sent.
    const auto [socket, reply] = d->held.takeAt(index);
    if (socket && socket->state() == QAbstractSocket::ConnectedState)
        sendReply(socket, reply);
}

bool HttpsTestServer::waitForRequests(int count, int timeoutMs) {
    // Counts everything recorded since the start or the last clearRequests(), not just new
    // arrivals: with two requests recorded, a count of 3 waits for one more.
    return QTest::qWaitFor([this, count] { return d->requests.size() >= count; }, timeoutMs);
}

// Runs for each chunk that arrives and parses from the start of the buffer each time, returning
// early until the header and the announced body are complete. After that it answers the one
// request this connection may carry.
void HttpsTestServer::Private::onReadyRead(QTcpSocket* socket) {
    auto it = buffers.find(socket);
    if (it == buffers.end()) {
        socket->readAll(); // already answered (or answering); no keep-alive
        return;
    }
    QByteArray& buffer = it.value();
    buffer += socket->readAll();

    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    RecordedRequest request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // Splitting at '\n' leaves a '\r' that trimmed() removes. "POST /api.php HTTP/1.1" gives the
    // method "POST" and the target "/api.php"; value() leaves missing parts empty.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    bool lengthOk = false;
    const qsizetype length = request.header("Content-Length").toLongLong(&lengthOk);
    const qsizetype bodyStart = headerEnd + 4;
    // With the header ending at 120, the body starts at 124, and a Content-Length of 30 is
    // complete once the buffer holds 154 bytes.
    if (lengthOk && buffer.size() - bodyStart < length)
        return; // wait for the rest of the body
    // Without a readable Content-Length the body counts as empty; bytes beyond the stated length
    // are dropped.
    request.body = buffer.mid(bodyStart, lengthOk ? length : 0);
    // From here on the socket counts as answered and further input is discarded. Neither `buffer`
    // nor `it` may be used after this.
    buffers.erase(it);

    // Recorded before the reply is chosen, so waitForRequests() also sees requests that are then
    // stalled, dropped or held.
    requests.append(request);
    emit q->requestReceived(request);

    ScriptedReply reply;
    if (handler)
        reply = handler(request);
    else if (!queue.isEmpty())
        reply = queue.takeFirst();

    // The first flag set wins, in the order stall, drop, hold. A delay counts only when none is
    // set, so a held reply goes out without its delayMs on release.
    if (reply.stall)
        return; // the connection stays open and silent until the client gives up
    if (reply.drop) {
        socket->abort();
        return;
    }
    if (reply.hold) {
        held.append({QPointer<QTcpSocket>(socket), reply});
        return;
    }
    // The socket is the timer's context object, so the answer is cancelled if the socket is
    // deleted first.
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, socket, [socket, reply] { sendReply(socket, reply); });
    else
        sendReply(socket, reply);
}

// ---------------------------------------------------------------------------------------------
// FakeCloudService

struct FakeCloudService::Private {
    HttpsTestServer server;
    QHash<QString, Account> accounts;
    QHash<QString, QString> tokens; // e-mail -> outstanding reset token
    // Replies per action, used up in the order they were added.
    QHash<QString, QList<ScriptedReply>> overrides;
    // One-time delays per action, taken in order ahead of the standing ones in `delays`.
    QHash<QString, QList<int>> nextDelays;
    QHash<QString, int> delays;
    QHash<QString, int> holds; // how many of the next requests with the action are held
    bool conditional = false;

    ScriptedReply handle(const RecordedRequest& request);
    QJsonObject serve(const RecordedRequest& request);
};

namespace {

constexpr qsizetype kMinimumPasswordLength = 8;

bool tooShort(const QString& password) {
    // Counts code points, not UTF-16 units: four emoji of one code point each take eight units but
    // count as 4, which is too short.
    return password.toUcs4().size() < kMinimumPasswordLength;
}

QJsonObject errorReply(const char* code) {
    return QJsonObject{{QStringLiteral("error"), QString::fromLatin1(code)}};
}

// Unlike errorReply(), this also carries success: false. The same code can come in both shapes:
// invalid_creds has it from login but not from fetch.
QJsonObject failure(const char* code) {
    return QJsonObject{{QStringLiteral("success"), false},
                       {QStringLiteral("error"), QString::fromLatin1(code)}};
}

const QJsonObject kSuccess{{QStringLiteral("success"), true}};

} // namespace

ScriptedReply FakeCloudService::Private::handle(const RecordedRequest& request) {
    const QString action = request.action();
    ScriptedReply reply;
    auto overridden = overrides.find(action);
    if (overridden != overrides.end() && !overridden->isEmpty()) {
        // An override replaces serve() altogether, so the request changes no account, token or
        // vault.
        reply = overridden->takeFirst();
    } else {
        const QJsonObject answer = serve(request);
        const bool conflict = answer.value(QStringLiteral("error")).toString() == u"vault_conflict";
        // Refusals other than a vault conflict go out with HTTP 200; only the JSON tells them
        // apart from success.
        reply = ScriptedReply::json(compactJson(answer), conflict ? 409 : 200);
    }

    // A delay from delayNext() replaces even the override's own; the standing delay fills in only
    // when the reply has none. With 10 from delayNext(), 50 in the override and 200 from
    // setDelay(), the answer waits 10 ms, and without the first it waits 50.
    auto delayed = nextDelays.find(action);
    if (delayed != nextDelays.end() && !delayed->isEmpty())
        reply.delayMs = delayed->takeFirst();
    else if (reply.delayMs == 0)
        reply.delayMs = delays.value(action, 0);
    // operator[] adds a zero count for an action not seen before, which means no hold. By now
    // serve() has already changed its accounts, so holding keeps back just the answer.
    if (int& count = holds[action]; count > 0) {
        --count;
        reply.hold = true;
    }
    return reply;
}

QJsonObject FakeCloudService::Private::serve(const RecordedRequest& request) {
    const QString action = request.action();
    const QString email = request.field(QStringLiteral("email"));
    const QString password = request.field(QStringLiteral("password"));
    auto account = accounts.find(email);
    // True only if the account exists, which is what lets the code after the sign-in check
    // dereference `account`. It says nothing about verification, which login checks separately.
    const bool signedIn = account != accounts.end() && account->password == password;

    if (action == u"login") {
        if (!signedIn)
            return failure("invalid_creds");
        if (!account->verified)
            return failure("not_verified");
        return kSuccess;
    }
    if (action == u"register") {
        if (tooShort(password))
            return errorReply("pass_too_short");
        if (account != accounts.end())
            return errorReply("email_exists");
        // New accounts start unverified, so login answers not_verified until the test sets the
        // flag through accounts().
        accounts.insert(email, Account{password, false, std::nullopt, std::nullopt});
        return QJsonObject{{QStringLiteral("msg"), QStringLiteral("reg_success")}};
    }
    if (action == u"reset_request") {
        if (account == accounts.end())
            return errorReply("email_not_found");
        const quint64 a = QRandomGenerator::global()->generate64();
        const quint64 b = QRandomGenerator::global()->generate64();
        // Each half is padded to 16 hex digits, so a token has 32 characters. A repeated request
        // replaces the earlier token.
        tokens.insert(email, QString::number(a, 16).rightJustified(16, u'0') +
                                 QString::number(b, 16).rightJustified(16, u'0'));
        return QJsonObject{{QStringLiteral("msg"), QStringLiteral("reset_sent")}};
    }
    if (action == u"capabilities" && conditional) {
        return QJsonObject{
            {QStringLiteral("success"), true},
            {QStringLiteral("capabilities"), QJsonArray{QStringLiteral("conditional_sync")}}};
    }
    if (action == u"reset_password") {
        const QString token = request.field(QStringLiteral("token"));
        // An empty token needs its own check: value() returns an empty string when no token is
        // outstanding, and the two would match.
        if (account == accounts.end() || token.isEmpty() || tokens.value(email) != token)
            return failure("invalid_token");
        // Tested before the token is used up, so a refused password can be retried with the same
        // token.
        if (tooShort(password))
            return failure("pass_too_short");
        tokens.remove(email);
        // The old vault was encrypted under the forgotten password: nobody can read it now.
        account->password = password;
        account->vault.reset();
        account->iv.reset();
        // The version rises although the vault is gone, so with conditional writes a sync still
        // based on version 3 meets version 4 and is refused.
        ++account->version;
        return kSuccess;
    }

    // Unknown actions are sorted out before the credentials are checked, so they get the same
    // answer whether or not the sign-in is right.
    if (action != u"fetch" && action != u"sync" && action != u"change_password" &&
        action != u"delete_account")
        return errorReply("unknown_action");
    if (!signedIn)
        return errorReply("invalid_creds");

    if (action == u"fetch") {
        // A null vault means nothing has been uploaded yet; `iv` is added only together with a
        // vault.
        QJsonObject reply{{QStringLiteral("vault"), QJsonValue::Null}};
        if (account->vault) {
            reply.insert(QStringLiteral("vault"), *account->vault);
            reply.insert(QStringLiteral("iv"), account->iv.value_or(QString()));
        }
        if (conditional)
            reply.insert(QStringLiteral("version"), account->version);
        return reply;
    }
    if (action == u"sync") {
        const QString base = request.field(QStringLiteral("base_version"));
        // An absent or empty base_version overwrites unconditionally, even with conditional writes
        // on. The comparison is on decimal text: stored version 4 accepts "4" and refuses "3".
        if (conditional && !base.isEmpty() && base != QString::number(account->version)) {
            return QJsonObject{{QStringLiteral("success"), false},
                               {QStringLiteral("error"), QStringLiteral("vault_conflict")},
                               {QStringLiteral("version"), account->version}};
        }
        account->vault = request.field(QStringLiteral("vault"));
        account->iv = request.field(QStringLiteral("iv"));
        ++account->version;
        // Reports the version after the increment, which is the base the next conditional sync has
        // to name.
        return conditional ? QJsonObject{{QStringLiteral("success"), true},
                                         {QStringLiteral("version"), account->version}}
                           : kSuccess;
    }
    if (action == u"change_password") {
        const QString newPassword = request.field(QStringLiteral("new_password"));
        if (tooShort(newPassword))
            return failure("pass_too_short");
        // Vault and version stay as they are, so a following sync needs the new password but the
        // same base version.
        account->password = newPassword;
        return kSuccess;
    }
    // delete_account
    accounts.erase(account);
    // A token left behind would still work for an account registered later under the same address.
    tokens.remove(email);
    return kSuccess;
}

FakeCloudService::FakeCloudService(QObject* parent)
    : QObject(parent)
    , d(new Private) {
    d->server.setHandler([this](const RecordedRequest& request) { return d->handle(request); });
}

FakeCloudService::~FakeCloudService() {
    delete d;
}

HttpsTestServer& FakeCloudService::server() {
    return d->server;
}

bool FakeCloudService::listen() {
    return d->server.listen();
}

kestrim::CloudSettings FakeCloudService::settings() const {
    return d->server.settings();
}

QHash<QString, FakeCloudService::Account>& FakeCloudService::accounts() {
    // The live table: what a test changes here takes effect with the next request.
    return d->accounts;
}

void FakeCloudService::overrideNext(const QString& action, ScriptedReply reply) {
    d->overrides[action].append(std::move(reply));
}

void FakeCloudService::setDelay(const QString& action, int delayMs) {
    d->delays.insert(action, delayMs);
}

void FakeCloudService::delayNext(const QString& action, int delayMs) {
    d->nextDelays[action].append(delayMs);
}

void FakeCloudService::holdNext(const QString& action) {
    // Calls add up: two of them hold the next two requests with this action.
    ++d->holds[action];
}

void FakeCloudService::clearScripts() {
    d->overrides.clear();
    d->nextDelays.clear();
    d->delays.clear();
    // Replies the server already holds are not affected; they still need releaseHeld() or
    // dropHeld().
    d->holds.clear();
}

void FakeCloudService::setConditionalWrites(bool on) {
    d->conditional = on;
}

QString FakeCloudService::issuedToken(const QString& email) const {
    return d->tokens.value(email);
}

void FakeCloudService::addAccount(const QString& email, const QString& password, bool verified) {
    // Replaces an existing account of that address, dropping its vault and setting its version
    // back to 0.
    d->accounts.insert(email, Account{password, verified, std::nullopt, std::nullopt});
}

} // namespace testsupport
