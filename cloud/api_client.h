#pragma once

#include "cloud/cloud_vault.h"
#include "e2e/key_scheme.h"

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
    // The Argon2id cost a service may hand out for an end-to-end account. Below the floor the
    // proof would be cheap to guess for whoever runs the service (a service asking for less is
    // refused); above the ceiling the device could not afford the derivation. Tests lower the
    // floor to keep their derivations quick.
    e2e::KdfParams kdfFloor{19456, 2, 1};
    e2e::KdfParams kdfCeiling{1024 * 1024, 16, 8};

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

// ---------------------------------------------------------------------------------------------
// The end-to-end protocol (version 2). The password never leaves the device: it is stretched
// with Argon2id under the account's salt and split into a proof, which the service checks, and
// a wrap key, which seals the account's random vault key; the vault is sealed with the vault key
// (docs/end-to-end-design.md). A service that does not offer version 2 is spoken to with the
// plain protocol above, exactly as before.
//
// The order of things for the app:
//   discoverProtocol                  before sign-up and sign-in; Plain: the old calls, as before
//   prelogin                          salt and cost of the address (or Plain: an old account)
//   sign-up:  newCredentials, registerV2 (after verification the user signs in)
//   sign-in:  deriveSignIn, loginV2   gives the vault key; keep an EndToEndSession
//             (an old account: login with the password, then, with the user's consent,
//              fetch, newCredentials and upgradeAccount; afterwards sign in as end-to-end)
//   then:     fetchV2, syncV2, changePasswordV2, deleteAccountV2; resetPasswordV2 with a token
// A session of the old protocol whose requests come back `account_upgraded` was moved to
// end-to-end by another device: sign it out and ask the user to sign in again.
// newCredentials and deriveSignIn run Argon2id (64 MiB and a good part of a second with the
// usual cost): call them off the user-interface thread.

enum class ProtocolVersion { Plain = 1, EndToEnd = 2 };

// Which protocol to speak with the service: EndToEnd only when its `capabilities` reply lists
// version 2; Plain after any failure, refusal or reply not understood. Never throws.
QCoro::Task<ProtocolVersion> discoverProtocol(const ApiClient* client);

// The `prelogin` answer for an address: the salt and cost of its key derivation. The same shape
// whether or not the address has an end-to-end account (the service makes up a stable salt for
// one that has none); `version` Plain means an old-protocol account, to be signed in with
// `login` and its password.
struct Prelogin {
    ApiResult result;
    std::optional<ProtocolVersion> version; // set when the reply was usable
    QByteArray salt;                        // 16 bytes (EndToEnd)
    e2e::KdfParams kdf;                     // EndToEnd
    // For the log when the reply could not be used: a refusal's code is in result.reply.
    QString problem;
    bool ok() const { return version.has_value(); }
};
// Refuses (problem set, version unset) a salt that is not 16 bytes and a cost outside the
// settings' floor and ceiling.
QCoro::Task<Prelogin> prelogin(const ApiClient* client, QString email);
// How prelogin reads a reply (for the tests and the fuzz target).
Prelogin readPrelogin(ApiResult result, const CloudSettings& settings);

// The service never sees an end-to-end password, so it cannot refuse a short one: the app does,
// before deriving anything, as the service's `pass_too_short` does for the old protocol (at least
// 8 Unicode code points).
bool passwordLongEnough(const QString& password);

// New credentials for a password (sign-up, change, reset, upgrade): a fresh salt, the proof, and
// the vault key wrapped under the wrap key; all but the proof are stored by the service as sent.
struct NewCredentials {
    QByteArray salt; // 16 bytes
    e2e::KdfParams kdf;
    QString proofHex;
    QByteArray wrappedKey; // 60 bytes
};
// Runs Argon2id (off the user-interface thread). `vaultKey`: e2e::newVaultKey() for a new
// account or a reset; the session's own for a change or an upgrade, so the vault stays readable.
// Throws e2e::KeySchemeError for a cost libargon2 refuses.
NewCredentials newCredentials(const QString& password, const e2e::KdfParams& kdf,
                              const e2e::Key& vaultKey);
// The proof and wrap key of a password under a prelogin's salt and cost (off the user-interface
// thread). Throws e2e::KeySchemeError for a salt or cost that cannot be used.
e2e::DerivedKeys deriveSignIn(const QString& password, const Prelogin& salted);
// The two above on the application's thread pool, resuming on the caller's thread; nothing
// where they would throw.
QCoro::Task<std::optional<NewCredentials>>
newCredentialsOffThread(QString password, e2e::KdfParams kdf, e2e::Key vaultKey);
QCoro::Task<std::optional<e2e::DerivedKeys>> deriveSignInOffThread(QString password,
                                                                   Prelogin salted);

// What a device keeps of a signed-in end-to-end account: its proof and its vault key, never the
// password.
struct EndToEndSession {
    QString email;
    QString proofHex;
    e2e::Key vaultKey{};
};

// `register_v2`. The reply is `register`'s: `msg` `reg_success`, or `error`.
QCoro::Task<ApiResult> registerV2(const ApiClient* client, QString email,
                                  NewCredentials credentials);

// `login_v2` and the vault key unwrapped from its reply.
struct SignIn {
    ApiResult result;
    std::optional<EndToEndSession> session; // set when signed in
    // The account's cost, and the service's current one: when the account's is lower, the app
    // may re-key it with changePasswordV2 under the same password (new salt and cost).
    e2e::KdfParams kdf;
    e2e::KdfParams recommendedKdf;
    bool weakerThanRecommended() const { return !e2e::costsAtLeast(kdf, recommendedKdf); }
    // For the log when the reply succeeded but could not be used (no wrapped key, or one this
    // password does not open).
    QString problem;
};
QCoro::Task<SignIn> loginV2(const ApiClient* client, QString email, e2e::DerivedKeys keys);
// How loginV2 reads a reply (for the tests and the fuzz target).
SignIn readSignIn(ApiResult result, const QString& email, const e2e::DerivedKeys& keys);

// `fetch_v2`: the vault opened with the session's vault key (see FetchedVault; `version` as
// with conditional writes).
struct FetchedV2 {
    ApiResult result;
    FetchedVault vault; // meaningful when the reply succeeded
};
QCoro::Task<FetchedV2> fetchV2(const ApiClient* client, EndToEndSession session);

// `sync_v2`: the document sealed with the vault key, replacing the stored vault; with
// `baseVersion` only while the stored vault is still at that version (else `vault_conflict`
// with the stored `version`). A successful reply carries the new `version`.
QCoro::Task<ApiResult> syncV2(const ApiClient* client, EndToEndSession session,
                              std::string document, std::optional<qint64> baseVersion);

// `change_password_v2`: the current proof and the new credentials (made with the session's
// vault key). On success the old proof stops working: continue with `next`'s proof.
QCoro::Task<ApiResult> changePasswordV2(const ApiClient* client, EndToEndSession session,
                                        NewCredentials next);

// `reset_password_v2` with a mailed token: new credentials around a new vault key (the stored
// vault is cleared, as with the old protocol's reset). Makes an old-protocol account
// end-to-end too. The reply is `reset_password`'s.
QCoro::Task<ApiResult> resetPasswordV2(const ApiClient* client, QString email, QString token,
                                       NewCredentials credentials);

// `delete_account_v2`.
QCoro::Task<ApiResult> deleteAccountV2(const ApiClient* client, EndToEndSession session);

// `upgrade`: moves an old-protocol account to end-to-end, authenticated once more with its
// password. `document`: the cloud vault as fetched with the old protocol, re-sealed here with
// `vaultKey` (nullopt: the account holds no vault); `baseVersion`: that fetch's version, so a
// vault another device wrote meanwhile is not overwritten (`vault_conflict`: fetch and try
// again). `credentials` must wrap `vaultKey`. Afterwards old-protocol requests for the account
// are refused with `account_upgraded`.
QCoro::Task<ApiResult> upgradeAccount(const ApiClient* client, QString email, QString password,
                                      NewCredentials credentials, e2e::Key vaultKey,
                                      std::optional<std::string> document,
                                      std::optional<qint64> baseVersion);

// A reply member as text: absent or null gives nullopt, a string itself, anything else its
// compact JSON text.
std::optional<QString> replyText(const QJsonObject& reply, const QString& key);
// Only the JSON literal true counts as success.
bool replySucceeded(const QJsonObject& reply);

} // namespace kestrim
