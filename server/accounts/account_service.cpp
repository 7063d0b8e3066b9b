#include "server/accounts/account_service.h"

#include "e2e/key_scheme.h"
#include "server/common/crypto.h"
#include "server/common/log.h"
#include "server/mail/messages.h"

#include <arpa/inet.h>
#include <cstring>

namespace kestrim::sync {

namespace {
constexpr std::string_view kModule = "accounts";
const std::string kApiBucket = "api";
const std::string kMailBucket = "mail";
// The client of the account-wide count of password checks.
const std::string kAnyClient = "*";
// The installation secret behind the stand-in salts.
const std::string kSaltSecretName = "prelogin_salt_key";

nlohmann::json kdfJson(std::int64_t memoryKib, std::int64_t iterations, std::int64_t parallelism) {
    return {{"memory_kib", memoryKib}, {"iterations", iterations}, {"parallelism", parallelism}};
}

// The reply to a vault write that reached the account: the new version, or the conflict with
// the stored one. nullopt when the account was gone.
std::optional<Reply> writeReply(const VaultWrite& written) {
    switch (written.status) {
    case VaultWrite::Status::Stored:
        return Reply::success({{"version", written.version}});
    case VaultWrite::Status::Conflict: {
        Reply reply = Reply::error(code::VaultConflict);
        reply.body["version"] = written.version;
        return reply;
    }
    case VaultWrite::Status::Gone:
        break;
    }
    return std::nullopt;
}

nlohmann::json kdfJson(const e2e::KdfParams& kdf) {
    return kdfJson(kdf.memoryKib, kdf.iterations, kdf.parallelism);
}
} // namespace

AccountService::AccountService(Store& store, MailQueue& mail, const PasswordHasher& hasher,
                               AccountSettings settings)
    : m_store(store)
    , m_mail(mail)
    , m_hasher(hasher)
    , m_settings(std::move(settings))
    , m_cache(m_settings.credentialCacheSeconds, m_settings.credentialCacheEntries)
    , m_dummyProofHash(sha256Hex(randomBytes(32))) {}

Reply AccountService::handle(std::string_view body, const ClientContext& request) {
    ClientContext client = request;
    client.address = clientGroup(request.address);
    try {
        if (auto refused = limit(client, kApiBucket, m_settings.requestsPerMinute, 60))
            return *refused;
        auto decoded = decodeApiRequest(body);
        if (const auto* error = std::get_if<RequestError>(&decoded)) {
            Reply reply = Reply::error(error->code);
            reply.outcome += " (" + error->reason + ")";
            return reply;
        }
        const auto& request = std::get<ApiRequest>(decoded);
        Reply reply = dispatch(request, client);
        reply.action = std::string(actionName(request.action));
        return reply;
    } catch (const StoreError& error) {
        logError(kModule, std::string("store fault: ") + error.what());
        return Reply::error(code::ServerError);
    } catch (const std::exception& error) {
        logError(kModule, std::string("fault: ") + error.what());
        return Reply::error(code::ServerError);
    }
}

Reply AccountService::dispatch(const ApiRequest& request, const ClientContext& client) {
    switch (request.action) {
    case Action::Register:
    case Action::RegisterV2:
        return registerAccount(request, client);
    case Action::ResetRequest:
        return requestReset(request, client);
    case Action::ResetPassword:
    case Action::ResetPasswordV2:
        return resetPassword(request, client);
    case Action::Fetch:
    case Action::FetchV2:
        return fetch(request, client);
    case Action::Sync:
    case Action::SyncV2:
        return sync(request, client);
    case Action::ChangePassword:
    case Action::ChangePasswordV2:
        return changePassword(request, client);
    case Action::DeleteAccount:
    case Action::DeleteAccountV2:
        return deleteAccount(request, client);
    case Action::Login:
    case Action::LoginV2:
        return login(request, client);
    case Action::Prelogin:
        return prelogin(request);
    case Action::Upgrade:
        return upgrade(request, client);
    case Action::Capabilities:
        return Reply::success(
            {{"capabilities", nlohmann::json::array({std::string(capability::ConditionalSync)})},
             {"versions", kProtocolVersions}});
    }
    return Reply::error(code::UnknownAction);
}

std::optional<Reply> AccountService::limit(const ClientContext& client, const std::string& bucket,
                                           int limit, std::int64_t windowSeconds) {
    if (limit <= 0)
        return std::nullopt; // 0: no limit
    const auto window = m_store.countRequest(client.address, bucket, client.now, windowSeconds);
    if (window.hits <= limit)
        return std::nullopt;
    const auto retry = std::max<std::int64_t>(1, window.windowStart + windowSeconds - client.now);
    return Reply::error(code::RateLimit, int(retry));
}

AccountService::CheckResult AccountService::authenticate(const ApiRequest& request,
                                                         const ClientContext& client) {
    const std::string key = emailKey(request.email);
    auto account = m_store.findAccount(key);
    if (!request.proof.empty()) {
        // End-to-end: the proof against its stored hash. No account of that kind: the same
        // work against a hash nothing matches.
        if (account && !account->keys)
            account.reset();
        return checkSecret(
            key, std::move(account), client,
            [&](const AccountRecord* found) {
                return e2e::proofMatches(found ? found->keys->proofHash : m_dummyProofHash,
                                         request.proof) &&
                       found;
            },
            nullptr);
    }

    // The old protocol. An account that moved to end-to-end has no password to check any more,
    // and its vault is no longer readable by this request's app.
    if (account && account->keys)
        return {Check::Upgraded, {}, 0};
    // Credentials that passed a check a short while ago skip Argon2; everything else (the
    // lock of this client, the verified flag) is read from the store as on every request.
    if (account && m_cache.contains(key, request.password, account->passwordHash, client.now)) {
        const auto lockedUntil = m_store.lockedUntil(key, client.address);
        if (lockedUntil && *lockedUntil > client.now)
            return {Check::Locked, {}, *lockedUntil - client.now};
        ++m_cacheHits;
        if (!account->verified)
            return {Check::NotVerified, *account, 0};
        return {Check::Ok, *account, 0};
    }
    return checkSecret(
        key, std::move(account), client,
        [&](const AccountRecord* found) {
            // The same Argon2 work whether or not the address has an account.
            return m_hasher.verify(found ? found->passwordHash : m_hasher.dummyHash(),
                                   request.password) &&
                   found;
        },
        [&](AccountRecord& found) {
            if (m_hasher.needsRehash(found.passwordHash)) {
                found.passwordHash = m_hasher.hash(request.password);
                m_store.updatePasswordHash(found.id, found.passwordHash);
            }
            m_cache.remember(key, request.password, found.passwordHash, client.now);
        });
}

AccountService::CheckResult
AccountService::checkSecret(const std::string& key, std::optional<AccountRecord> account,
                            const ClientContext& client,
                            const std::function<bool(const AccountRecord*)>& matches,
                            const std::function<void(AccountRecord&)>& passed) {
    // Counted before the check, in the statement that also locks: of any number of concurrent
    // guesses, at most lockoutFailures get as far as the check.
    const auto attempt =
        m_store.countAttempt(key, client.address, client.now, m_settings.lockoutWindowSeconds,
                             m_settings.lockoutFailures, m_settings.lockoutSeconds);
    if (attempt.attempts > m_settings.lockoutFailures)
        return {Check::Locked, {}, std::max<std::int64_t>(1, attempt.lockedUntil - client.now)};

    std::int64_t knownSince = 0; // last sign-in from this client address; 0: not known
    if (m_settings.accountChecksPerHour > 0) {
        knownSince = m_store.knownClientSince(key, client.address).value_or(0);
        if (knownSince <= client.now - kKnownClientSeconds) {
            knownSince = 0;
            const auto wide = m_store.countAttempt(key, kAnyClient, client.now, 3600,
                                                   m_settings.accountChecksPerHour, 3600);
            if (wide.attempts > m_settings.accountChecksPerHour) {
                if (wide.attempts == m_settings.accountChecksPerHour + 1) {
                    ++m_lockouts;
                    logInfo(kModule, "account-wide limit of password checks reached; "
                                     "client addresses it does not know wait an hour");
                }
                return {
                    Check::Locked, {}, std::max<std::int64_t>(1, wide.lockedUntil - client.now)};
            }
        }
    }

    if (!matches(account ? &*account : nullptr)) {
        if (attempt.attempts >= m_settings.lockoutFailures) {
            ++m_lockouts;
            logInfo(kModule, "account locked for client " + client.address + " after " +
                                 std::to_string(attempt.attempts) + " failed password checks");
            return {Check::Locked, {}, m_settings.lockoutSeconds};
        }
        return {Check::Invalid, {}, 0};
    }
    m_store.clearFailures(key, client.address);
    // Refreshed once a day at most, so that a device in daily use stays known.
    if (m_settings.accountChecksPerHour > 0 && knownSince <= client.now - 86400)
        m_store.rememberClient(key, client.address, client.now);
    if (passed)
        passed(*account);
    if (!account->verified)
        return {Check::NotVerified, *account, 0};
    return {Check::Ok, *account, 0};
}

Reply AccountService::refusal(const CheckResult& result) {
    switch (result.check) {
    case Check::Locked:
        return Reply::error(code::AccountLocked, int(result.retryAfter));
    case Check::NotVerified:
        return Reply::error(code::NotVerified);
    case Check::Upgraded:
        return Reply::error(code::AccountUpgraded);
    default:
        return Reply::error(code::InvalidCreds);
    }
}

bool AccountService::passwordLongEnough(const std::string& password) const {
    return codePointCount(password) >= m_settings.minPasswordLength;
}

void AccountService::sendVerification(const AccountRecord& account, const ClientContext& client) {
    const std::string token = newToken();
    m_store.replaceToken(account.id, TokenKind::Verify, tokenHash(token),
                         client.now + std::int64_t(m_settings.verifyTokenHours) * 3600);
    m_mail.post(verificationMail(languageFrom(client.acceptLanguage), account.email,
                                 m_settings.publicUrl + "/verify?token=" + token,
                                 m_settings.verifyTokenHours));
}

Reply AccountService::registerAccount(const ApiRequest& request, const ClientContext& client) {
    // Refusals send no mail and cost no mail allowance: a mistyped sign-up must not leave the
    // user without a reset for an hour.
    if (!isUsableEmail(request.email))
        return Reply::error(code::InvalidEmail);
    // An end-to-end sign-up sends no password: its length is the app's to check.
    const bool endToEnd = request.keys.has_value();
    if (!endToEnd && !passwordLongEnough(request.password))
        return Reply::error(code::PassTooShort);
    const std::string key = emailKey(request.email);
    const auto existing = m_store.findAccount(key);
    if (existing && existing->verified)
        return Reply::error(code::EmailExists);
    // From here on a mail goes out (unless a concurrent sign-up verifies the address first).
    if (auto refused = limit(client, kMailBucket, m_settings.mailRequestsPerHour, 3600))
        return *refused;
    const std::string hash = endToEnd ? std::string() : m_hasher.hash(request.password);
    const auto keys = endToEnd ? std::optional(keyRecordOf(*request.keys)) : std::nullopt;
    if (const auto id = m_store.createAccount(key, request.email, hash, client.now, keys)) {
        sendVerification({*id, request.email, hash, false, keys}, client);
        logInfo(kModule, "account registered");
        return Reply::success({{"msg", msg::RegSuccess}});
    }
    // The address is taken. Unverified: whoever signs up again (and can read the mail) gets
    // the new password and a new link, instead of a dead end.
    const auto taken = m_store.findAccount(key);
    if (taken && !taken->verified && m_store.replaceUnverifiedPassword(taken->id, hash, keys)) {
        sendVerification(*taken, client);
        return Reply::success({{"msg", msg::RegSuccess}});
    }
    return Reply::error(code::EmailExists);
}

Reply AccountService::requestReset(const ApiRequest& request, const ClientContext& client) {
    // An address that cannot receive mail gets no mail: refused without using the allowance.
    if (!isUsableEmail(request.email))
        return Reply::error(code::InvalidEmail);
    // Charged for every usable address alike, known or not: charging only when an account
    // exists would let the allowance tell which addresses have one.
    if (auto refused = limit(client, kMailBucket, m_settings.mailRequestsPerHour, 3600))
        return *refused;
    if (const auto account = m_store.findAccount(emailKey(request.email))) {
        const std::string token = newToken();
        m_store.replaceToken(account->id, TokenKind::Reset, tokenHash(token),
                             client.now + std::int64_t(m_settings.resetTokenMinutes) * 60);
        m_mail.post(resetMail(languageFrom(client.acceptLanguage), account->email, token,
                              m_settings.resetTokenMinutes));
    }
    return Reply::success({{"msg", msg::ResetSent}});
}

Reply AccountService::resetPassword(const ApiRequest& request, const ClientContext& client) {
    const bool endToEnd = request.keys.has_value();
    if (!endToEnd && !passwordLongEnough(request.password))
        return Reply::error(code::PassTooShort);
    const std::string key = emailKey(request.email);
    const auto account = m_store.findAccount(key);
    if (!account || request.token.empty())
        return Reply::error(code::InvalidToken);
    const std::string hashOfToken = tokenHash(request.token);
    // Checked before hashing so that wrong tokens cost no Argon2 work; consumed atomically
    // below, so two uses of one token cannot both succeed.
    if (!m_store.hasResetToken(account->id, hashOfToken, client.now))
        return Reply::error(code::InvalidToken);
    // An old app would make the account old-protocol again; the token stays for the new one.
    if (!endToEnd && account->keys)
        return Reply::error(code::AccountUpgraded);
    const std::string hash = endToEnd ? std::string() : m_hasher.hash(request.password);
    const auto keys = endToEnd ? std::optional(keyRecordOf(*request.keys)) : std::nullopt;
    if (!m_store.resetPassword(account->id, key, hashOfToken, hash, client.now, keys))
        return Reply::error(code::InvalidToken);
    m_cache.forget(key);
    logInfo(kModule, "password reset; cloud vault cleared");
    return Reply::success({{"msg", msg::ResetSuccess}});
}

Reply AccountService::fetch(const ApiRequest& request, const ClientContext& client) {
    const auto result = authenticate(request, client);
    if (result.check != Check::Ok)
        return refusal(result);
    const auto stored = m_store.loadVault(result.account.id);
    nlohmann::json extra = {{"vault", nullptr}, {"iv", nullptr}, {"version", stored.version}};
    if (stored.vault && stored.iv) {
        extra["vault"] = *stored.vault;
        extra["iv"] = *stored.iv;
    }
    if (result.account.keys)
        extra["wrapped_key"] = result.account.keys->wrappedKey;
    return Reply::success(std::move(extra));
}

Reply AccountService::login(const ApiRequest& request, const ClientContext& client) {
    const auto result = authenticate(request, client);
    if (result.check != Check::Ok)
        return refusal(result);
    if (!result.account.keys)
        return Reply::success();
    const KeyRecord& keys = *result.account.keys;
    return Reply::success({{"wrapped_key", keys.wrappedKey},
                           {"kdf", kdfJson(keys.memoryKib, keys.iterations, keys.parallelism)},
                           {"recommended_kdf", kdfJson(m_settings.kdf)}});
}

Reply AccountService::prelogin(const ApiRequest& request) {
    // No credentials, nothing counted but the request: the answer is the same for an address
    // with an end-to-end account and one without any (a stand-in salt, the current cost), so it
    // tells nobody who has an account. Old-protocol accounts answer their version (they reveal
    // no more than a sign-up's `email_exists` does).
    const std::string key = emailKey(request.email);
    const auto account = m_store.findAccount(key);
    if (account && !account->keys)
        return Reply::success({{"version", 1}});
    if (account)
        return Reply::success({{"version", 2},
                               {"salt", account->keys->salt},
                               {"kdf", kdfJson(account->keys->memoryKib, account->keys->iterations,
                                               account->keys->parallelism)}});
    return Reply::success(
        {{"version", 2}, {"salt", standInSalt(key)}, {"kdf", kdfJson(m_settings.kdf)}});
}

std::string AccountService::standInSalt(const std::string& key) {
    std::string secret;
    {
        std::lock_guard lock(m_secretMutex);
        if (!m_saltSecret)
            m_saltSecret = m_store.installationSecret(kSaltSecretName, base64(randomBytes(32)));
        secret = *m_saltSecret;
    }
    return base64(hmacSha256(secret, "stand-in salt\n" + key).substr(0, e2e::kSaltBytes));
}

std::optional<Reply> AccountService::vaultFieldsRefused(const ApiRequest& request) const {
    if (request.vault.size() > m_settings.maxVaultBytes)
        return Reply::error(code::VaultTooLarge);
    if (!isStandardBase64(request.vault) || !isStandardBase64(request.iv) ||
        request.iv.size() > m_settings.maxIvBytes)
        return Reply::error(code::InvalidRequest);
    return std::nullopt;
}

Reply AccountService::upgrade(const ApiRequest& request, const ClientContext& client) {
    if (request.vaultGiven)
        if (auto refused = vaultFieldsRefused(request))
            return *refused;
    // Authenticated with the old password, once.
    const auto result = authenticate(request, client);
    if (result.check != Check::Ok)
        return refusal(result);
    const std::optional<std::string> vault =
        request.vaultGiven ? std::optional(request.vault) : std::nullopt;
    const std::optional<std::string> iv =
        request.vaultGiven ? std::optional(request.iv) : std::nullopt;
    const VaultWrite written = m_store.upgradeAccount(result.account.id, keyRecordOf(*request.keys),
                                                      vault, iv, client.now, request.baseVersion);
    if (written) {
        m_cache.forget(emailKey(request.email));
        logInfo(kModule, "account moved to end-to-end encryption");
    }
    if (auto reply = writeReply(written))
        return *reply;
    // Upgraded by another device in the meantime, or deleted.
    const auto now = m_store.findAccount(emailKey(request.email));
    return Reply::error(now && now->keys ? code::AccountUpgraded : code::InvalidCreds);
}

Reply AccountService::sync(const ApiRequest& request, const ClientContext& client) {
    // Size and form first: refused without any Argon2 work.
    if (auto refused = vaultFieldsRefused(request))
        return *refused;
    const auto result = authenticate(request, client);
    if (result.check != Check::Ok)
        return refusal(result);
    const VaultWrite written = m_store.storeVault(result.account.id, request.vault, request.iv,
                                                  client.now, request.baseVersion);
    if (auto reply = writeReply(written))
        return *reply;
    return Reply::error(code::InvalidCreds); // deleted in the meantime
}

Reply AccountService::changePassword(const ApiRequest& request, const ClientContext& client) {
    const auto result = authenticate(request, client);
    if (result.check != Check::Ok)
        return refusal(result);
    // End-to-end: new salt, cost, proof and wrapped key; the vault key and so the vault stay.
    const bool endToEnd = request.keys.has_value();
    if (!endToEnd && !passwordLongEnough(request.newPassword))
        return Reply::error(code::PassTooShort);
    const std::string hash = endToEnd ? std::string() : m_hasher.hash(request.newPassword);
    const auto keys = endToEnd ? std::optional(keyRecordOf(*request.keys)) : std::nullopt;
    if (!m_store.changePassword(result.account.id, hash, keys))
        return Reply::error(code::InvalidCreds);
    m_cache.forget(emailKey(request.email));
    logInfo(kModule, "password changed");
    return Reply::success();
}

Reply AccountService::deleteAccount(const ApiRequest& request, const ClientContext& client) {
    const auto result = authenticate(request, client);
    if (result.check != Check::Ok)
        return refusal(result);
    m_store.deleteAccount(result.account.id);
    m_cache.forget(emailKey(request.email));
    logInfo(kModule, "account deleted");
    return Reply::success();
}

VerifyOutcome AccountService::verifyEmail(std::string_view token, const ClientContext& request) {
    ClientContext client = request;
    client.address = clientGroup(request.address);
    try {
        if (limit(client, kApiBucket, m_settings.requestsPerMinute, 60))
            return VerifyOutcome::RateLimited;
        const std::string clean = trimmed(token);
        if (clean.empty() || clean.size() > 256)
            return VerifyOutcome::Invalid;
        if (!m_store.verifyWithToken(tokenHash(clean), client.now))
            return VerifyOutcome::Invalid;
        logInfo(kModule, "email address verified");
        return VerifyOutcome::Verified;
    } catch (const std::exception& error) {
        logError(kModule, std::string("verification failed: ") + error.what());
        return VerifyOutcome::Failed;
    }
}

std::string clientGroup(const std::string& address) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return address;
    char text[INET6_ADDRSTRLEN] = {};
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        in_addr v4{};
        std::memcpy(&v4, v6.s6_addr + 12, 4);
        inet_ntop(AF_INET, &v4, text, sizeof text);
        return text;
    }
    std::memset(v6.s6_addr + 8, 0, 8);
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

bool isUsableEmail(std::string_view email) {
    if (email.size() > kMaxEmailBytes)
        return false;
    const std::size_t at = email.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == email.size() || at > 64)
        return false;
    for (std::size_t i = 0; i < email.size(); ++i) {
        const auto c = static_cast<unsigned char>(email[i]);
        if (c <= 0x20 || c == 0x7f)
            return false;
        if (std::string_view("<>()[]\\,;:\"").find(char(c)) != std::string_view::npos)
            return false;
        if (c == '@' && i != at)
            return false;
    }
    return true;
}

KeyRecord keyRecordOf(const NewKeys& keys) {
    const auto proof = e2e::fromHex(keys.proof);
    if (!proof || proof->size() != 32)
        throw std::invalid_argument("a proof of 64 hex digits was expected");
    return {e2e::proofHashHex(*proof), keys.salt,      keys.kdf.memoryKib, keys.kdf.iterations,
            keys.kdf.parallelism,      keys.wrappedKey};
}

std::string newToken() {
    return base32(randomBytes(20));
}

std::string tokenHash(std::string_view token) {
    std::string upper(token);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return sha256Hex(upper);
}

} // namespace kestrim::sync
