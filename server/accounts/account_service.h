#pragma once

#include "server/accounts/credential_cache.h"
#include "server/accounts/password_hasher.h"
#include "server/mail/mailer.h"
#include "server/protocol/form.h"
#include "server/protocol/reply.h"
#include "server/store/store.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrim::sync {

struct AccountSettings {
    std::size_t minPasswordLength = 8;    // Unicode code points
    std::size_t maxVaultBytes = 4u << 20; // of the `vault` field as sent (Base64 text)
    std::size_t maxIvBytes = 1024;        // of the `iv` field as sent
    int verifyTokenHours = 24;
    int resetTokenMinutes = 60;
    // Failed password checks per account and client address. Fixed: the app tells the user
    // "locked for 15 minutes".
    int lockoutFailures = 5;
    int lockoutWindowSeconds = 15 * 60;
    int lockoutSeconds = 15 * 60;
    // Password checks per account from client addresses it does not know (none of its
    // sign-ins came from them in the last 30 days), across all of them, per hour. Beyond it
    // such addresses are refused for the rest of the hour; known addresses go on, so a
    // stranger cannot lock the owner's devices out. 0: no account-wide limit.
    int accountChecksPerHour = 30;
    // Requests per client address per minute, and mail-sending requests per hour.
    int requestsPerMinute = 60;
    int mailRequestsPerHour = 5;
    // How long a passed password check is remembered (see CredentialCache); 0: never.
    int credentialCacheSeconds = 10 * 60;
    std::size_t credentialCacheEntries = 10000;
    // Where users reach the service: the start of the verification link ("https://host:port").
    std::string publicUrl = "https://localhost:8443";
    // The Argon2id cost of the key derivation end-to-end accounts run on their devices: handed
    // out (with a stand-in salt) for addresses without such an account, so that a new account
    // takes it and the answer looks the same for every address, and recommended at sign-in
    // to accounts made with less.
    e2e::KdfParams kdf;
};

// Who asks and when.
struct ClientContext {
    std::string address;        // the client's IP address
    std::string acceptLanguage; // picks the language of mails and pages
    std::int64_t now = 0;       // Unix seconds
};

enum class VerifyOutcome { Verified, Invalid, RateLimited, Failed };

// The account rules: turns a request body into a reply, with the store holding all state.
class AccountService {
public:
    AccountService(Store& store, MailQueue& mail, const PasswordHasher& hasher,
                   AccountSettings settings);

    // Rate limit, decode, then the action. Store faults become `server_error`.
    Reply handle(std::string_view body, const ClientContext& client);
    // The verification link's token.
    VerifyOutcome verifyEmail(std::string_view token, const ClientContext& client);

    const AccountSettings& settings() const { return m_settings; }
    // Before serving only (not thread-safe).
    void setPublicUrl(std::string url) { m_settings.publicUrl = std::move(url); }
    Store& store() { return m_store; }
    // Counts for monitoring: password checks answered from the credential cache, and locks set
    // (a client by its failures, or an account's unknown addresses by its ceiling).
    std::uint64_t cacheHits() const { return m_cacheHits.load(); }
    std::uint64_t lockouts() const { return m_lockouts.load(); }
    const PasswordHasher& hasher() const { return m_hasher; }
    const MailQueue& mail() const { return m_mail; }

private:
    enum class Check { Ok, Invalid, Locked, NotVerified, Upgraded };
    struct CheckResult {
        Check check = Check::Invalid;
        AccountRecord account;
        std::int64_t retryAfter = 0;
    };

    Reply dispatch(const ApiRequest& request, const ClientContext& client);
    // The request's credentials: the password (old protocol) or the proof (end-to-end). An
    // old-protocol request for an end-to-end account is refused as Upgraded without a check; an
    // end-to-end request for an old-protocol account is checked like one for an unknown address.
    CheckResult authenticate(const ApiRequest& request, const ClientContext& client);
    // Lock, the check itself (`matches`, given the account or nullopt for an unknown address, so
    // that it can do the same work for both), failure counting, verified flag; `passed` runs
    // after a passed check.
    CheckResult checkSecret(const std::string& key, std::optional<AccountRecord> account,
                            const ClientContext& client,
                            const std::function<bool(const AccountRecord*)>& matches,
                            const std::function<void(AccountRecord&)>& passed);
    static Reply refusal(const CheckResult& result);
    // nullopt when the client may go on, else the rate_limit reply.
    std::optional<Reply> limit(const ClientContext& client, const std::string& bucket, int limit,
                               std::int64_t windowSeconds);

    Reply registerAccount(const ApiRequest& request, const ClientContext& client);
    Reply requestReset(const ApiRequest& request, const ClientContext& client);
    Reply resetPassword(const ApiRequest& request, const ClientContext& client);
    Reply fetch(const ApiRequest& request, const ClientContext& client);
    Reply sync(const ApiRequest& request, const ClientContext& client);
    Reply changePassword(const ApiRequest& request, const ClientContext& client);
    Reply deleteAccount(const ApiRequest& request, const ClientContext& client);
    Reply login(const ApiRequest& request, const ClientContext& client);
    Reply prelogin(const ApiRequest& request);
    Reply upgrade(const ApiRequest& request, const ClientContext& client);
    // The form of `vault` and `iv` (sizes, Base64): nullopt when they are fine.
    std::optional<Reply> vaultFieldsRefused(const ApiRequest& request) const;
    // The stand-in salt for an address without an end-to-end account: HMAC of its key under the
    // installation's own secret, so the same address always gets the same salt.
    std::string standInSalt(const std::string& key);

    void sendVerification(const AccountRecord& account, const ClientContext& client);
    bool passwordLongEnough(const std::string& password) const;

    Store& m_store;
    MailQueue& m_mail;
    const PasswordHasher& m_hasher;
    AccountSettings m_settings;
    CredentialCache m_cache;
    // Checked in place of an unknown account's proof hash.
    const std::string m_dummyProofHash;
    std::mutex m_secretMutex;
    std::optional<std::string> m_saltSecret;
    std::atomic<std::uint64_t> m_cacheHits{0};
    std::atomic<std::uint64_t> m_lockouts{0};
};

// The key under which a client's requests and failures are counted: an IPv4 address as it is,
// an IPv6 address by its /64 (one subscriber's network: each of its 2^64 addresses would
// otherwise count apart), an IPv4-mapped IPv6 address as the IPv4 address. Anything else is
// kept as it is.
std::string clientGroup(const std::string& address);

// Whether an address can be a mail recipient: one "@" with text on both sides, at most 254
// bytes, and nothing that could break out of a mail header or the SMTP envelope.
bool isUsableEmail(std::string_view email);

// What the service keeps of an end-to-end account's new credentials: the proof only as its hash.
KeyRecord keyRecordOf(const NewKeys& keys);

// A new token: 160 random bits as 32 Base32 characters.
std::string newToken();
// The stored form of a token: SHA-256 over its upper-case text (so a token typed in lower
// case still counts).
std::string tokenHash(std::string_view token);

} // namespace kestrim::sync
