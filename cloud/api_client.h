#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>
#include <variant>
#include <vector>

namespace kestrim {

// Named text fields of one request, in the order they are sent.
using ApiFields = std::vector<std::pair<QString, QString>>;

// Where the cloud service is and which extra certificate authorities to trust.
struct CloudSettings {
    // The service's endpoint; only https URLs are used.
    QUrl apiUrl;
    // Trusted in addition to the platform's authorities (a self-hosted service with its own CA).
    QList<QSslCertificate> extraCaCertificates;
    // A transfer that makes no progress for this long fails like a lost connection.
    std::chrono::milliseconds stallTimeout{60000};
    // A request that has not finished after this long fails, however steadily its reply
    // trickles in (a byte now and then never trips the stall timeout).
    std::chrono::milliseconds requestDeadline{60000};
    // A reply body larger than this is refused before it is read whole. Far above the largest
    // sensible vault (a few MiB of Base64) and far below what would strain the machine.
    qint64 maxReplyBytes = 32 * 1024 * 1024;

    // The build's default endpoint (CMake cache variable KESTRIM_DEFAULT_API_URL).
    static QUrl defaultApiUrl();
    // The endpoint (the build's default without one) and a file of extra CA certificates (PEM
    // or DER), as the command line or the environment set them. Gives a message for the user
    // instead when the URL is not https or the CA file cannot be used.
    static std::variant<CloudSettings, QString> from(const std::optional<QString>& apiUrl,
                                                     const std::optional<QString>& caFile);
};

// Why a request failed before it produced a reply.
enum class ApiFailure {
    None,
    NoService,        // no endpoint set up
    Unreachable,      // no connection, or it broke
    SecureConnection, // TLS handshake or certificate check failed
    Stalled,          // no progress for the stall timeout
    TooSlow,          // not finished by the request deadline
    InsecureRedirect, // a redirect from https to http
    TooLarge,         // the reply body exceeds maxReplyBytes
    NotJson,          // the body is not JSON
    NotObject,        // JSON, but not an object
};

// Outcome of one request: the reply's JSON object, or why there is none.
struct ApiResult {
    std::optional<QJsonObject> reply;
    // For the log: the failure in English, with the transport's own words.
    QString error;
    ApiFailure failure = ApiFailure::None;
    // The transport's own words about the failure (Qt's, in Qt's language), if any.
    QString detail;

    bool ok() const { return reply.has_value(); }
};

// The one request path of the app: a form-encoded POST to the endpoint, answered by a JSON
// object. Each request uses its own connection. The HTTP status is not looked at.
class ApiClient {
public:
    explicit ApiClient(CloudSettings settings);

    const CloudSettings& settings() const { return m_settings; }

    // Sends `action` followed by `fields`. Fails (ok() false, error set) on no connection, a
    // failed TLS handshake, a stalled transfer, a request past its deadline, a body that is not
    // JSON or JSON that is not an object. Never throws.
    QCoro::Task<ApiResult> send(QString action, ApiFields fields) const;

    // application/x-www-form-urlencoded from UTF-8 bytes, spaces as "+", pairs in order.
    static QByteArray encodeForm(const ApiFields& fields);
    // Reply body to text: UTF-8 for application/json without a charset, the named charset when
    // known, ISO-8859-1 otherwise (including a missing header).
    static QString decodeBody(const QByteArray& body, const QByteArray& contentType);
    // Decodes and parses a reply body; fails unless it is a JSON object.
    static ApiResult parseReply(const QByteArray& body, const QByteArray& contentType);
    // The same, free to reuse the body's buffer: a large reply is not copied on the way.
    static ApiResult parseReply(QByteArray&& body, const QByteArray& contentType);

private:
    // The TLS set-up of every request, built on the first one (it may read the system's CAs).
    const QSslConfiguration& tls() const;

    CloudSettings m_settings;
    mutable std::optional<QSslConfiguration> m_tls;
};

// A request through `client`; without one (no endpoint set up) a failure that says so.
QCoro::Task<ApiResult> sendThrough(const ApiClient* client, QString action, ApiFields fields);

// A reply member as text: absent or null gives nullopt, a string itself, anything else its
// compact JSON text.
std::optional<QString> replyText(const QJsonObject& reply, const QString& key);
// Only the JSON literal true counts as success.
bool replySucceeded(const QJsonObject& reply);

} // namespace kestrim
