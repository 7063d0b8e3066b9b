#include "server/accounts/account_service.h"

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
} // namespace

AccountService::AccountService(Store& store, MailQueue& mail, const PasswordHasher& hasher,
                               AccountSettings settings)
    : m_store(store)
    , m_mail(mail)
    , m_hasher(hasher)
    , m_settings(std::move(settings))
    , m_cache(m_settings.credentialCacheSeconds, m_settings.credentialCacheEntries) {}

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
        return registerAccount(request, client);
    case Action::ResetRequest:
        return requestReset(request, client);
    case Action::ResetPassword:
        return resetPassword(request, client);
    case Action::Fetch:
        return fetch(request, client);
    case Action::Sync:
        return sync(request, client);
    case Action::ChangePassword:
        return changePassword(request, client);
    case Action::DeleteAccount:
        return deleteAccount(request, client);
    case Action::Capabilities:
        return Reply::success(
            {{"capabilities", nlohmann::json::array({std::string(capability::ConditionalSync)})}});
    case Action::Login: {
        const auto result = checkCredentials(request.email, request.password, client);
        return result.check == Check::Ok ? Reply::success() : refusal(result);
    }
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

AccountService::CheckResult AccountService::checkCredentials(const std::string& email,
                                                             const std::string& password,
                                                             const ClientContext& client) {
    const std::string key = emailKey(email);
    auto account = m_store.findAccount(key);
    // Credentials that passed a check a short while ago skip Argon2; everything else (the
    // lock of this client, the verified flag) is read from the store as on every request.
    if (account && m_cache.contains(key, password, account->passwordHash, client.now)) {
        const auto lockedUntil = m_store.lockedUntil(key, client.address);
        if (lockedUntil && *lockedUntil > client.now)
            return {Check::Locked, {}, *lockedUntil - client.now};
        ++m_cacheHits;
        if (!account->verified)
            return {Check::NotVerified, *account, 0};
        return {Check::Ok, *account, 0};
    }

    // Counted before the check, in the statement that also locks: of any number of concurrent
    // guesses, at most lockoutFailures get as far as Argon2.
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

    // The same Argon2 work whether or not the address has an account.
    const bool matches =
        m_hasher.verify(account ? account->passwordHash : m_hasher.dummyHash(), password) &&
        account.has_value();
    if (!matches) {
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
    if (m_hasher.needsRehash(account->passwordHash)) {
        account->passwordHash = m_hasher.hash(password);
        m_store.updatePasswordHash(account->id, account->passwordHash);
    }
    m_cache.remember(key, password, account->passwordHash, client.now);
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
    if (!passwordLongEnough(request.password))
        return Reply::error(code::PassTooShort);
    const std::string key = emailKey(request.email);
    const auto existing = m_store.findAccount(key);
    if (existing && existing->verified)
        return Reply::error(code::EmailExists);
    // From here on a mail goes out (unless a concurrent sign-up verifies the address first).
    if (auto refused = limit(client, kMailBucket, m_settings.mailRequestsPerHour, 3600))
        return *refused;
    const std::string hash = m_hasher.hash(request.password);
    if (const auto id = m_store.createAccount(key, request.email, hash, client.now)) {
        sendVerification({*id, request.email, hash, false}, client);
        logInfo(kModule, "account registered");
        return Reply::success({{"msg", msg::RegSuccess}});
    }
    // The address is taken. Unverified: whoever signs up again (and can read the mail) gets
    // the new password and a new link, instead of a dead end.
    const auto taken = m_store.findAccount(key);
    if (taken && !taken->verified && m_store.replaceUnverifiedPassword(taken->id, hash)) {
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
    if (!passwordLongEnough(request.password))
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
    if (!m_store.resetPassword(account->id, key, hashOfToken, m_hasher.hash(request.password),
                               client.now))
        return Reply::error(code::InvalidToken);
    m_cache.forget(key);
    logInfo(kModule, "password reset; cloud vault cleared");
    return Reply::success({{"msg", msg::ResetSuccess}});
}

Reply AccountService::fetch(const ApiRequest& request, const ClientContext& client) {
    const auto result = checkCredentials(request.email, request.password, client);
    if (result.check != Check::Ok)
        return refusal(result);
    const auto stored = m_store.loadVault(result.account.id);
    nlohmann::json extra = {{"vault", nullptr}, {"iv", nullptr}, {"version", stored.version}};
    if (stored.vault && stored.iv) {
        extra["vault"] = *stored.vault;
        extra["iv"] = *stored.iv;
    }
    return Reply::success(std::move(extra));
}

Reply AccountService::sync(const ApiRequest& request, const ClientContext& client) {
    // Size and form first: refused without any Argon2 work.
    if (request.vault.size() > m_settings.maxVaultBytes)
        return Reply::error(code::VaultTooLarge);
    if (!isStandardBase64(request.vault) || !isStandardBase64(request.iv) ||
        request.iv.size() > m_settings.maxIvBytes)
        return Reply::error(code::InvalidRequest);
    const auto result = checkCredentials(request.email, request.password, client);
    if (result.check != Check::Ok)
        return refusal(result);
    const VaultWrite written = m_store.storeVault(result.account.id, request.vault, request.iv,
                                                  client.now, request.baseVersion);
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
    return Reply::error(code::InvalidCreds); // deleted in the meantime
}

Reply AccountService::changePassword(const ApiRequest& request, const ClientContext& client) {
    const auto result = checkCredentials(request.email, request.password, client);
    if (result.check != Check::Ok)
        return refusal(result);
    if (!passwordLongEnough(request.newPassword))
        return Reply::error(code::PassTooShort);
    if (!m_store.changePassword(result.account.id, m_hasher.hash(request.newPassword)))
        return Reply::error(code::InvalidCreds);
    m_cache.forget(emailKey(request.email));
    logInfo(kModule, "password changed");
    return Reply::success();
}

Reply AccountService::deleteAccount(const ApiRequest& request, const ClientContext& client) {
    const auto result = checkCredentials(request.email, request.password, client);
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
