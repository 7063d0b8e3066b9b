#pragma once

#include "cloud/api_client.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace testsupport {

// One request as it arrived on the wire.
struct RecordedRequest {
    QByteArray method;
    QByteArray target;                            // e.g. "/api.php"
    QList<QPair<QByteArray, QByteArray>> headers; // names as sent
    QByteArray body;                              // exact bytes

    QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
    // The form body decoded ("+" as space, percent escapes, UTF-8), in order.
    QList<QPair<QString, QString>> formFields() const;
    QString field(const QString& name) const;
    QString action() const { return field(QStringLiteral("action")); }
};

// What the server answers to one request.
struct ScriptedReply {
    int status = 200;
    QByteArray contentType = "application/json"; // empty: no Content-Type header
    QByteArray body = "{}";
    int delayMs = 0;    // answer only after this long
    bool stall = false; // read the request and never answer
    bool drop = false;  // read the request and close the connection without a word
    bool hold = false;  // answer only when the test releases it (releaseHeld)
    int trickleMs = 0;  // > 0: send the body one byte at a time, this long apart
    // Further header lines, e.g. {"Location", "http://…"}.
    QList<QPair<QByteArray, QByteArray>> extraHeaders;

    static ScriptedReply json(const QByteArray& body, int status = 200);
    // A proxy's error page (502, HTML) in place of the service's reply.
    static ScriptedReply badGateway();
};

// An HTTPS/1.1 server on 127.0.0.1 with a certificate from a test CA. Replies come from the
// handler (or, without one, from the queue filled by enqueue(); an empty queue answers "{}").
class HttpsTestServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    explicit HttpsTestServer(QObject* parent = nullptr);
    ~HttpsTestServer() override;

    bool listen();       // on 127.0.0.1, a free port
    QUrl apiUrl() const; // https://127.0.0.1:<port>/api.php
    // Path of the test CA's PEM file, and its certificates.
    static QString caFile();
    static QList<QSslCertificate> caCertificates();
    // Settings that reach this server and trust its CA.
    kestrim::CloudSettings settings() const;

    void setHandler(Handler handler);
    void enqueue(ScriptedReply reply);

    const QList<RecordedRequest>& requests() const;
    void clearRequests();
    // Replies kept back (ScriptedReply::hold), oldest first; releasing one sends it now (to a
    // client that is still there).
    int heldCount() const;
    void releaseHeld(int index = 0);
    // Closes the connection of a held reply without answering (the service did the work; the
    // client never learns it).
    void dropHeld(int index = 0);
    // Spins the event loop until `count` requests have arrived (false on timeout).
    bool waitForRequests(int count, int timeoutMs = 10000);

signals:
    void requestReceived(const testsupport::RecordedRequest& request);

private:
    struct Private;
    Private* d;
};

// A small cloud service on top of HttpsTestServer, keeping accounts and their encrypted vaults
// in memory: login, register, reset_request, reset_password, fetch, sync, change_password and
// delete_account behave as a real service would. Scripted replies can be put in front of it.
class FakeCloudService : public QObject {
    Q_OBJECT
public:
    struct Account {
        QString password;
        bool verified = true;
        std::optional<QString> vault; // Base64 fields as uploaded
        std::optional<QString> iv;
        qint64 version = 0; // counts every change of the vault
    };

    explicit FakeCloudService(QObject* parent = nullptr);
    ~FakeCloudService() override;

    HttpsTestServer& server();
    bool listen();
    kestrim::CloudSettings settings() const;

    QHash<QString, Account>& accounts(); // by e-mail
    // The next request with this action gets this reply instead of the service's own.
    void overrideNext(const QString& action, testsupport::ScriptedReply reply);
    // Every request with this action is answered after `delayMs`.
    void setDelay(const QString& action, int delayMs);
    // The next request with this action is handled by the service as usual (its effect happens
    // on arrival) but answered only after `delayMs`.
    void delayNext(const QString& action, int delayMs);
    // The next request with this action is handled as usual on arrival, and its reply is kept
    // back until server().releaseHeld().
    void holdNext(const QString& action);
    // Forgets every scripted reply, delay and hold still waiting for its request.
    void clearScripts();
    // Whether the service offers conditional writes: `capabilities` lists conditional_sync,
    // fetch answers the vault's version, and a sync whose base_version is not the stored one is
    // refused with vault_conflict (HTTP 409). Off: `capabilities` is an unknown action, as for a
    // service that speaks only the plain protocol.
    void setConditionalWrites(bool on);

    // The reset token issued by the last reset_request for this address; empty when none is
    // outstanding (a successful reset_password uses it up).
    QString issuedToken(const QString& email) const;
    // Registers an account directly (verified unless told otherwise), as if signed up earlier.
    void addAccount(const QString& email, const QString& password, bool verified = true);

private:
    struct Private;
    Private* d;
};

} // namespace testsupport
