#include "cloud/api_client.h"

#include "cloud/cloud_log.h"
#include "cloud/off_thread.h"
#include "cloud/vault_cipher.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

namespace kestrim {

namespace {

std::optional<QString> checkApiUrl(const QUrl& url, const QString& shown) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return QStringLiteral("The cloud service URL is not valid: %1").arg(shown);
    if (url.scheme().compare(u"https", Qt::CaseInsensitive) != 0)
        return QStringLiteral("The cloud service URL must use https: %1").arg(shown);
    return std::nullopt;
}

std::variant<QList<QSslCertificate>, QString> readCaFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("The CA certificate file cannot be read: %1 (%2)")
            .arg(path, file.errorString());
    }
    const QByteArray data = file.readAll();
    QList<QSslCertificate> certificates = QSslCertificate::fromData(data, QSsl::Pem);
    if (certificates.isEmpty())
        certificates = QSslCertificate::fromData(data, QSsl::Der);
    certificates.removeIf([](const QSslCertificate& c) { return c.isNull(); });
    if (certificates.isEmpty())
        return QStringLiteral("The CA certificate file holds no certificate: %1").arg(path);
    return certificates;
}

// The platform's authorities. Qt loads them lazily unless the CA list is changed, and adding
// a CA switches the lazy loading off, so a list with extras must name the system's own too.
const QList<QSslCertificate>& systemCaCertificates() {
    static const QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
    return certificates;
}

QSslConfiguration tlsConfiguration(const QList<QSslCertificate>& extraCaCertificates) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!extraCaCertificates.isEmpty()) {
        QList<QSslCertificate> all = config.caCertificates();
        if (all.isEmpty())
            all = systemCaCertificates();
        all += extraCaCertificates;
        config.setCaCertificates(all);
    }
    return config;
}

ApiResult failed(ApiFailure failure, QString error, QString detail = {}) {
    return ApiResult{std::nullopt, std::move(error), failure, std::move(detail)};
}

ApiResult transportFailure(const QNetworkReply& reply, std::chrono::milliseconds stallTimeout) {
    switch (reply.error()) {
    case QNetworkReply::OperationCanceledError: // how Qt ends a transfer that timed out
    case QNetworkReply::TimeoutError:
        return failed(ApiFailure::Stalled,
                      QStringLiteral("The cloud service stopped answering (no progress for %1 s).")
                          .arg(double(stallTimeout.count()) / 1000.0));
    case QNetworkReply::SslHandshakeFailedError:
        return failed(ApiFailure::SecureConnection,
                      QStringLiteral("The secure connection to the cloud service failed: %1")
                          .arg(reply.errorString()),
                      reply.errorString());
    case QNetworkReply::InsecureRedirectError:
        return failed(ApiFailure::InsecureRedirect,
                      QStringLiteral("The cloud service redirected to an insecure address."));
    default:
        return failed(ApiFailure::Unreachable,
                      QStringLiteral("Cannot reach the cloud service: %1").arg(reply.errorString()),
                      reply.errorString());
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CloudSettings

QUrl CloudSettings::defaultApiUrl() {
    return QUrl(QStringLiteral(KESTRIM_DEFAULT_API_URL));
}

std::variant<CloudSettings, QString> CloudSettings::from(const std::optional<QString>& apiUrl,
                                                         const std::optional<QString>& caFile) {
    CloudSettings settings;
    if (apiUrl) {
        settings.apiUrl = QUrl(*apiUrl, QUrl::StrictMode);
        if (auto message = checkApiUrl(settings.apiUrl, *apiUrl))
            return *message;
    } else {
        settings.apiUrl = defaultApiUrl();
        if (auto message = checkApiUrl(settings.apiUrl, settings.apiUrl.toString()))
            return *message;
    }
    if (caFile) {
        auto certificates = readCaFile(*caFile);
        if (const auto* message = std::get_if<QString>(&certificates))
            return *message;
        settings.extraCaCertificates = std::get<QList<QSslCertificate>>(std::move(certificates));
    }
    return settings;
}

// ---------------------------------------------------------------------------------------------
// ApiClient

ApiClient::ApiClient(CloudSettings settings)
    : m_settings(std::move(settings)) {}

const QSslConfiguration& ApiClient::tls() const {
    if (!m_tls)
        m_tls = tlsConfiguration(m_settings.extraCaCertificates);
    return *m_tls;
}

QCoro::Task<ApiResult> sendThrough(const ApiClient* client, QString action, ApiFields fields) {
    if (!client)
        co_return failed(ApiFailure::NoService, QStringLiteral("No cloud service is set up."));
    // The client outlives every screen that sends through it.
    co_return co_await client->send(std::move(action), std::move(fields));
}

QByteArray ApiClient::encodeForm(const ApiFields& fields) {
    // Everything but the unreserved characters and the space is escaped, so every "+" left
    // afterwards stands for a space ("+" itself is "%2B" by then).
    const auto component = [](const QString& text) {
        return text.toUtf8().toPercentEncoding(" ").replace(' ', '+');
    };
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += component(name);
        body += '=';
        body += component(value);
    }
    return body;
}

namespace {

// How decodeBody reads a body: in which encoding, and whether through a QStringDecoder (for a
// charset the header names) or QString's own conversion.
struct BodyCharset {
    QStringConverter::Encoding encoding = QStringConverter::Latin1;
    bool named = false;
};

BodyCharset bodyCharset(const QByteArray& contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    std::optional<QByteArray> charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts.at(i).trimmed();
        const qsizetype eq = parameter.indexOf('=');
        if (eq < 0 || parameter.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        charset = value;
        break;
    }

    if (!charset)
        return {mediaType == "application/json" ? QStringConverter::Utf8 : QStringConverter::Latin1,
                false};
    // "System" is Qt's name for the local 8-bit codec, not a charset a server can mean.
    const auto encoding = QStringConverter::encodingForName(charset->constData());
    if (!encoding || *encoding == QStringConverter::System)
        return {};
    return {*encoding, true};
}

bool isAscii(QByteArrayView bytes) {
    return std::none_of(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; });
}

// Whether decoding the body to text and that text back to UTF-8 gives the body itself, byte for
// byte, so the JSON parser may read the body as it came: ASCII in any charset read as ISO-8859-1,
// well-formed UTF-8 without a byte order mark (which the decoder drops) read as UTF-8.
bool textIsBody(const QByteArray& body, const BodyCharset& charset) {
    switch (charset.encoding) {
    case QStringConverter::Latin1:
        return isAscii(body);
    case QStringConverter::Utf8:
        return !body.startsWith("\xEF\xBB\xBF") && body.isValidUtf8();
    default:
        return false;
    }
}

// Rewrites every "\/" inside a JSON string as "/", in place: the same JSON, but a string
// without escapes, as the Base64 of a vault then is, stays in the parsed object as the bytes
// they are, where one escape makes Qt keep the whole string as UTF-16 (twice the size). Writers
// in some languages escape every slash by default. Returns where each removed backslash stood
// in the rewritten text (before the character at that index), for escapeSlashesAgain.
// A string that begins with U+FEFF keeps its escapes: Qt's parser drops that character from a
// string without escapes (it decodes such a string in one go, as if the mark led a document)
// but keeps it in one with escapes, so unescaping would change the string's value.
std::vector<quint32> unescapeSlashes(QByteArray& json) {
    std::vector<quint32> removed;
    if (!json.contains("\\/") || json.size() > qsizetype(std::numeric_limits<quint32>::max()))
        return removed;
    // Whether a "\/" is inside a string is known only from the start of the text.
    char* const text = json.data();
    const qsizetype size = json.size();
    const QByteArrayView byteOrderMark("\xEF\xBB\xBF");
    bool inString = false;
    bool keepEscapes = false;
    qsizetype read = 0;
    qsizetype written = 0;
    while (read < size) {
        const char c = text[read];
        if (inString && c == '\\' && read + 1 < size) {
            if (text[read + 1] == '/' && !keepEscapes) {
                removed.push_back(quint32(written));
                text[written++] = '/';
            } else {
                text[written++] = c;
                text[written++] = text[read + 1];
            }
            read += 2;
            continue;
        }
        if (c == '"') {
            inString = !inString;
            keepEscapes =
                inString &&
                QByteArrayView(text + read + 1, size - read - 1).startsWith(byteOrderMark);
        }
        text[written++] = c;
        ++read;
    }
    json.truncate(written);
    return removed;
}

// The text as it was before unescapeSlashes.
QByteArray escapeSlashesAgain(const QByteArray& json, const std::vector<quint32>& removed) {
    QByteArray text;
    text.reserve(json.size() + qsizetype(removed.size()));
    qsizetype from = 0;
    for (const quint32 at : removed) {
        text.append(json.constData() + from, qsizetype(at) - from);
        text.append('\\');
        from = qsizetype(at);
    }
    text.append(json.constData() + from, json.size() - from);
    return text;
}

} // namespace

QString ApiClient::decodeBody(const QByteArray& body, const QByteArray& contentType) {
    const BodyCharset charset = bodyCharset(contentType);
    if (charset.named) {
        QStringDecoder decoder(charset.encoding);
        return decoder.decode(body);
    }
    return charset.encoding == QStringConverter::Utf8 ? QString::fromUtf8(body)
                                                      : QString::fromLatin1(body);
}

ApiResult ApiClient::parseReply(const QByteArray& body, const QByteArray& contentType) {
    // A shallow copy: the body itself is copied only if its slashes need unescaping.
    return parseReply(QByteArray(body), contentType);
}

ApiResult ApiClient::parseReply(QByteArray&& body, const QByteArray& contentType) {
    // A vault reply is tens of MiB: read as it came whenever its text is the body itself, rather
    // than through a UTF-16 copy (twice its size) and a UTF-8 one.
    QByteArray json = std::move(body);
    if (!textIsBody(json, bodyCharset(contentType))) {
        const QString text = decodeBody(json, contentType);
        json.clear();
        json = text.toUtf8();
    }
    const std::vector<quint32> removed = unescapeSlashes(json);
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError && !removed.empty()) {
        // What is wrong is told of the text as it came: an escape in a string changes how the
        // parser reads it, and so what it says of a broken one (and offsets count the escapes).
        document = QJsonDocument::fromJson(escapeSlashesAgain(json, removed), &parseError);
    }
    if (parseError.error != QJsonParseError::NoError) {
        return failed(
            ApiFailure::NotJson,
            QStringLiteral("The cloud service sent a reply that is not JSON: %1 (at offset %2)")
                .arg(parseError.errorString())
                .arg(parseError.offset));
    }
    if (!document.isObject()) {
        return failed(ApiFailure::NotObject,
                      QStringLiteral("The cloud service sent JSON that is not an object."));
    }
    return {document.object(), QString(), ApiFailure::None, QString()};
}

QCoro::Task<ApiResult> ApiClient::send(QString action, ApiFields fields) const {
    ApiFields form;
    form.reserve(fields.size() + 1);
    form.emplace_back(QStringLiteral("action"), action);
    for (auto& field : fields)
        form.push_back(std::move(field));

    const auto stallTimeout = m_settings.stallTimeout;
    QNetworkRequest request(m_settings.apiUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(int(stallTimeout.count()));
    request.setSslConfiguration(tls());

    // A manager of its own gives the request a fresh connection, closed when both go. The
    // coroutine resumes inside the reply's own finished() signal, so both are deleted later
    // from the event loop, never under the reply's feet (the reply is the manager's child).
    struct DeleteLater {
        void operator()(QObject* object) const { object->deleteLater(); }
    };
    const std::unique_ptr<QNetworkAccessManager, DeleteLater> manager(new QNetworkAccessManager);
    QNetworkReply* const reply = manager->post(request, encodeForm(form));
    // A body over the limit is refused as soon as its announced or received size shows it.
    const qint64 maxReplyBytes = m_settings.maxReplyBytes;
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, maxReplyBytes, &tooLarge](qint64 received, qint64 total) {
                         if (!tooLarge && (received > maxReplyBytes || total > maxReplyBytes)) {
                             tooLarge = true;
                             reply->abort();
                         }
                     });
    // The deadline's timer lives with the reply (deleted later with it), so it may fire after
    // this coroutine has ended; the flag it sets is shared for that reason.
    const auto pastDeadline = std::make_shared<bool>(false);
    const auto deadline = m_settings.requestDeadline;
    QTimer::singleShot(deadline, reply, [reply, pastDeadline] {
        if (reply->isFinished())
            return;
        *pastDeadline = true;
        reply->abort();
    });
    co_await reply;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (*pastDeadline) {
        const ApiResult result =
            failed(ApiFailure::TooSlow,
                   QStringLiteral("The cloud service did not finish its reply within %1 s.")
                       .arg(double(deadline.count()) / 1000.0));
        qCWarning(lcCloud).noquote() << "Request" << action << "failed:" << result.error;
        co_return result;
    }
    if (tooLarge) {
        const ApiResult result =
            failed(ApiFailure::TooLarge,
                   QStringLiteral("The cloud service sent a reply larger than %1 bytes.")
                       .arg(maxReplyBytes));
        qCWarning(lcCloud).noquote() << "Request" << action << "failed:" << result.error;
        co_return result;
    }
    // Any reply with an HTTP status came from the service, and its body is the answer whatever
    // the status: Qt reports some statuses (400, 407, 418 among them) as network errors of
    // other kinds, so the status's presence is what counts, not the error's group.
    const QNetworkReply::NetworkError error = reply->error();
    const bool redirectRefused = error == QNetworkReply::InsecureRedirectError ||
                                 error == QNetworkReply::TooManyRedirectsError;
    if (error != QNetworkReply::NoError && (!status.isValid() || redirectRefused)) {
        const ApiResult result = transportFailure(*reply, stallTimeout);
        qCWarning(lcCloud).noquote() << "Request" << action << "failed:" << result.error;
        co_return result;
    }

    ApiResult result = parseReply(reply->readAll(),
                                  reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
    if (!result.ok()) {
        qCWarning(lcCloud).noquote() << QStringLiteral("Request %1 failed (HTTP status %2): %3")
                                            .arg(action, status.toString(), result.error);
    }
    co_return result;
}

// ---------------------------------------------------------------------------------------------
// The end-to-end protocol

namespace {

QByteArray bytesOf(std::span<const std::uint8_t> bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

std::span<const std::uint8_t> spanOf(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())};
}

// A reply's non-negative integer member, or nullopt.
std::optional<std::uint32_t> replyCount(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isDouble() || value.toDouble() < 0 || value.toDouble() > 4294967295.0 ||
        value.toDouble() != double(qint64(value.toDouble())))
        return std::nullopt;
    return std::uint32_t(value.toDouble());
}

// A `kdf` object of a reply ({"memory_kib", "iterations", "parallelism"}).
std::optional<e2e::KdfParams> replyKdf(const QJsonObject& reply, const QString& key) {
    const QJsonObject kdf = reply.value(key).toObject();
    const auto memory = replyCount(kdf, QStringLiteral("memory_kib"));
    const auto iterations = replyCount(kdf, QStringLiteral("iterations"));
    const auto parallelism = replyCount(kdf, QStringLiteral("parallelism"));
    if (!memory || !iterations || !parallelism)
        return std::nullopt;
    return e2e::KdfParams{*memory, *iterations, *parallelism};
}

// A Base64 member of exactly `size` bytes, or nullopt.
std::optional<QByteArray> replyBytes(const QJsonObject& reply, const QString& key,
                                     std::size_t size) {
    const QJsonValue value = reply.value(key);
    if (!value.isString())
        return std::nullopt;
    try {
        QByteArray bytes = decodeBase64Field(value.toString().toLatin1(), "reply");
        if (std::size_t(bytes.size()) != size)
            return std::nullopt;
        return bytes;
    } catch (const VaultCipherError&) {
        return std::nullopt;
    }
}

// The form fields of new credentials, their names after `prefix`.
void addCredentials(ApiFields& fields, const NewCredentials& credentials, const QString& prefix) {
    fields.emplace_back(prefix + QStringLiteral("salt"),
                        QString::fromLatin1(encodeBase64(credentials.salt)));
    fields.emplace_back(prefix + QStringLiteral("kdf_memory_kib"),
                        QString::number(credentials.kdf.memoryKib));
    fields.emplace_back(prefix + QStringLiteral("kdf_iterations"),
                        QString::number(credentials.kdf.iterations));
    fields.emplace_back(prefix + QStringLiteral("kdf_parallelism"),
                        QString::number(credentials.kdf.parallelism));
    fields.emplace_back(prefix + QStringLiteral("proof"), credentials.proofHex);
    fields.emplace_back(prefix + QStringLiteral("wrapped_key"),
                        QString::fromLatin1(encodeBase64(credentials.wrappedKey)));
}

ApiFields sessionFields(const EndToEndSession& session) {
    return {{QStringLiteral("email"), session.email}, {QStringLiteral("proof"), session.proofHex}};
}

} // namespace

QCoro::Task<ProtocolVersion> discoverProtocol(const ApiClient* client) {
    // Asked without credentials: the answer is the same for everyone.
    const ApiResult result = co_await sendThrough(client, QStringLiteral("capabilities"), {});
    if (!result.ok() || !replySucceeded(*result.reply))
        co_return ProtocolVersion::Plain;
    const QJsonValue versions = result.reply->value(QStringLiteral("versions"));
    co_return versions.isArray() && versions.toArray().contains(QJsonValue(2))
        ? ProtocolVersion::EndToEnd
        : ProtocolVersion::Plain;
}

Prelogin readPrelogin(ApiResult result, const CloudSettings& settings) {
    Prelogin out;
    out.result = std::move(result);
    if (!out.result.ok())
        return out;
    const QJsonObject& reply = *out.result.reply;
    if (!replySucceeded(reply)) {
        out.problem = QStringLiteral("the service refused the prelogin: %1")
                          .arg(replyText(reply, QStringLiteral("error")).value_or(QString()));
        return out;
    }
    const auto version = replyCount(reply, QStringLiteral("version"));
    if (version == 1u) {
        out.version = ProtocolVersion::Plain;
        return out;
    }
    const auto salt = replyBytes(reply, QStringLiteral("salt"), e2e::kSaltBytes);
    const auto kdf = replyKdf(reply, QStringLiteral("kdf"));
    if (version != 2u || !salt || !kdf) {
        out.problem = QStringLiteral("the prelogin reply is not understood");
    } else if (!e2e::kdfProblem(*kdf).empty() || !e2e::costsAtLeast(*kdf, settings.kdfFloor) ||
               !e2e::costsAtLeast(settings.kdfCeiling, *kdf) ||
               kdf->parallelism > settings.kdfCeiling.parallelism) {
        out.problem = QStringLiteral("the service asks for a key derivation cost this app does "
                                     "not accept (%1 KiB, %2 passes, %3 lanes)")
                          .arg(kdf->memoryKib)
                          .arg(kdf->iterations)
                          .arg(kdf->parallelism);
    } else {
        out.version = ProtocolVersion::EndToEnd;
        out.salt = *salt;
        out.kdf = *kdf;
    }
    if (!out.problem.isEmpty())
        qCWarning(lcCloud).noquote() << "Prelogin:" << out.problem;
    return out;
}

QCoro::Task<Prelogin> prelogin(const ApiClient* client, QString email) {
    // Made before the co_await: GCC 12 cannot keep a braced list's array in the frame.
    ApiFields fields;
    fields.emplace_back(QStringLiteral("email"), email.trimmed());
    ApiResult result = co_await sendThrough(client, QStringLiteral("prelogin"), std::move(fields));
    co_return readPrelogin(std::move(result), client ? client->settings() : CloudSettings());
}

bool passwordLongEnough(const QString& password) {
    constexpr qsizetype kMinCodePoints = 8; // the service's rule for the old protocol
    qsizetype codePoints = 0;
    for (qsizetype i = 0; i < password.size(); ++i)
        if (!password.at(i).isLowSurrogate())
            ++codePoints;
    return codePoints >= kMinCodePoints;
}

NewCredentials newCredentials(const QString& password, const e2e::KdfParams& kdf,
                              const e2e::Key& vaultKey) {
    const auto salt = e2e::newSalt();
    QByteArray utf8 = password.toUtf8();
    const e2e::DerivedKeys keys =
        e2e::deriveKeys(std::string_view(utf8.constData(), std::size_t(utf8.size())), salt, kdf);
    e2e::wipe(utf8.data(), std::size_t(utf8.size()));
    return {bytesOf(salt), kdf, QString::fromLatin1(e2e::toHex(keys.proof)),
            bytesOf(e2e::wrapVaultKey(keys.wrapKey, vaultKey))};
}

e2e::DerivedKeys deriveSignIn(const QString& password, const Prelogin& salted) {
    QByteArray utf8 = password.toUtf8();
    struct Wiped {
        QByteArray& bytes;
        ~Wiped() { e2e::wipe(bytes.data(), std::size_t(bytes.size())); }
    } wiped{utf8};
    return e2e::deriveKeys(std::string_view(utf8.constData(), std::size_t(utf8.size())),
                           spanOf(salted.salt), salted.kdf);
}

QCoro::Task<std::optional<NewCredentials>>
newCredentialsOffThread(QString password, e2e::KdfParams kdf, e2e::Key vaultKey) {
    return offThreadOrNothing([password = std::move(password), kdf, vaultKey] {
        return newCredentials(password, kdf, vaultKey);
    });
}

QCoro::Task<std::optional<e2e::DerivedKeys>> deriveSignInOffThread(QString password,
                                                                   Prelogin salted) {
    return offThreadOrNothing([password = std::move(password), salted = std::move(salted)] {
        return deriveSignIn(password, salted);
    });
}

QCoro::Task<ApiResult> registerV2(const ApiClient* client, QString email,
                                  NewCredentials credentials) {
    ApiFields fields;
    fields.emplace_back(QStringLiteral("email"), email.trimmed());
    addCredentials(fields, credentials, QString());
    co_return co_await sendThrough(client, QStringLiteral("register_v2"), std::move(fields));
}

SignIn readSignIn(ApiResult result, const QString& email, const e2e::DerivedKeys& keys) {
    SignIn out;
    out.result = std::move(result);
    if (!out.result.ok() || !replySucceeded(*out.result.reply))
        return out;
    const QJsonObject& reply = *out.result.reply;
    out.kdf = replyKdf(reply, QStringLiteral("kdf")).value_or(out.kdf);
    out.recommendedKdf = replyKdf(reply, QStringLiteral("recommended_kdf")).value_or(out.kdf);
    const auto wrapped = replyBytes(reply, QStringLiteral("wrapped_key"), e2e::kWrappedKeyBytes);
    const auto vaultKey =
        wrapped ? e2e::unwrapVaultKey(keys.wrapKey, spanOf(*wrapped)) : std::optional<e2e::Key>();
    if (!vaultKey) {
        out.problem = wrapped ? QStringLiteral("the wrapped vault key does not open with this "
                                               "password")
                              : QStringLiteral("the sign-in reply carries no wrapped vault key");
        qCWarning(lcCloud).noquote() << "Sign-in:" << out.problem;
        return out;
    }
    out.session = EndToEndSession{email, QString::fromLatin1(e2e::toHex(keys.proof)), *vaultKey};
    return out;
}

QCoro::Task<SignIn> loginV2(const ApiClient* client, QString email, e2e::DerivedKeys keys) {
    const QString trimmed = email.trimmed();
    // Made before the co_await: GCC 12 destroys temporaries of a co_await's full expression twice.
    ApiFields fields;
    fields.emplace_back(QStringLiteral("email"), trimmed);
    fields.emplace_back(QStringLiteral("proof"), QString::fromLatin1(e2e::toHex(keys.proof)));
    ApiResult result = co_await sendThrough(client, QStringLiteral("login_v2"), std::move(fields));
    co_return readSignIn(std::move(result), trimmed, keys);
}

QCoro::Task<FetchedV2> fetchV2(const ApiClient* client, EndToEndSession session) {
    FetchedV2 out;
    ApiFields fields = sessionFields(session);
    out.result = co_await sendThrough(client, QStringLiteral("fetch_v2"), std::move(fields));
    if (out.result.ok() && replySucceeded(*out.result.reply))
        out.vault = openFetchedVault(VaultCipher(session.vaultKey), *out.result.reply);
    co_return out;
}

QCoro::Task<ApiResult> syncV2(const ApiClient* client, EndToEndSession session,
                              std::string document, std::optional<qint64> baseVersion) {
    const EncryptedVault sealed = encryptVault(VaultCipher(session.vaultKey), document);
    ApiFields fields = sessionFields(session);
    fields.emplace_back(QStringLiteral("vault"), QString::fromLatin1(sealed.vault));
    fields.emplace_back(QStringLiteral("iv"), QString::fromLatin1(sealed.iv));
    if (baseVersion)
        fields.emplace_back(QStringLiteral("base_version"), QString::number(*baseVersion));
    co_return co_await sendThrough(client, QStringLiteral("sync_v2"), std::move(fields));
}

QCoro::Task<ApiResult> changePasswordV2(const ApiClient* client, EndToEndSession session,
                                        NewCredentials next) {
    ApiFields fields = sessionFields(session);
    addCredentials(fields, next, QStringLiteral("new_"));
    co_return co_await sendThrough(client, QStringLiteral("change_password_v2"), std::move(fields));
}

QCoro::Task<ApiResult> resetPasswordV2(const ApiClient* client, QString email, QString token,
                                       NewCredentials credentials) {
    ApiFields fields;
    fields.emplace_back(QStringLiteral("email"), email.trimmed());
    fields.emplace_back(QStringLiteral("token"), token.trimmed());
    addCredentials(fields, credentials, QString());
    co_return co_await sendThrough(client, QStringLiteral("reset_password_v2"), std::move(fields));
}

QCoro::Task<ApiResult> deleteAccountV2(const ApiClient* client, EndToEndSession session) {
    ApiFields fields = sessionFields(session);
    co_return co_await sendThrough(client, QStringLiteral("delete_account_v2"), std::move(fields));
}

QCoro::Task<ApiResult> upgradeAccount(const ApiClient* client, QString email, QString password,
                                      NewCredentials credentials, e2e::Key vaultKey,
                                      std::optional<std::string> document,
                                      std::optional<qint64> baseVersion) {
    ApiFields fields;
    fields.emplace_back(QStringLiteral("email"), email.trimmed());
    fields.emplace_back(QStringLiteral("password"), password);
    addCredentials(fields, credentials, QString());
    if (document) {
        const EncryptedVault sealed = encryptVault(VaultCipher(vaultKey), *document);
        fields.emplace_back(QStringLiteral("vault"), QString::fromLatin1(sealed.vault));
        fields.emplace_back(QStringLiteral("iv"), QString::fromLatin1(sealed.iv));
    }
    if (baseVersion)
        fields.emplace_back(QStringLiteral("base_version"), QString::number(*baseVersion));
    e2e::wipe(vaultKey.data(), vaultKey.size());
    co_return co_await sendThrough(client, QStringLiteral("upgrade"), std::move(fields));
}

// ---------------------------------------------------------------------------------------------
// Reply helpers and the two tables

std::optional<QString> replyText(const QJsonObject& reply, const QString& key) {
    const QJsonValue value = reply.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (value.isString())
        return value.toString();
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // Numbers, truth values and arrays: the compact text inside a one-element array.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

bool replySucceeded(const QJsonObject& reply) {
    const QJsonValue value = reply.value(QStringLiteral("success"));
    return value.isBool() && value.toBool();
}

} // namespace kestrim
