#include "server/accounts/account_service.h"

#include "server/common/crypto.h"
#include "server/common/log.h"
#include "server/mail/messages.h"

namespace kestrim::sync {

namespace {
constexpr std::string_view kModule = "accounts";
const std::string kApiBucket = "api";
const std::string kMailBucket = "mail";
} // namespace

AccountService::AccountService(Store& store, MailQueue& mail, const PasswordHasher& hasher,
                               AccountSettings settings)
    : m_store(store)
    , m_mail(mail)
    , m_hasher(hasher)
    , m_settings(std::move(settings)) {}

Reply AccountService::handle(std::string_view body, const ClientContext& client) {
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
    const auto lockedUntil = m_store.lockedUntil(key, client.address);
    if (lockedUntil && *lockedUntil > client.now)
        return {Check::Locked, {}, *lockedUntil - client.now};

    const auto account = m_store.findAccount(key);
    // The same Argon2 work whether or not the address has an account.
    const bool matches =
        m_hasher.verify(account ? account->passwordHash : m_hasher.dummyHash(), password) &&
        account.has_value();
    if (!matches) {
        const auto failures =
            m_store.recordFailure(key, client.address, client.now, m_settings.lockoutWindowSeconds);
        if (failures >= m_settings.lockoutFailures) {
            m_store.lock(key, client.address, client.now + m_settings.lockoutSeconds);
            logInfo(kModule, "account locked for client " + client.address + " after " +
                                 std::to_string(failures) + " failed password checks");
            return {Check::Locked, {}, m_settings.lockoutSeconds};
        }
        return {Check::Invalid, {}, 0};
    }
    if (lockedUntil)
        m_store.clearFailures(key, client.address);
    if (m_hasher.needsRehash(account->passwordHash))
        m_store.updatePasswordHash(account->id, m_hasher.hash(password));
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
    if (auto refused = limit(client, kMailBucket, m_settings.mailRequestsPerHour, 3600))
        return *refused;
    if (!isUsableEmail(request.email))
        return Reply::error(code::InvalidEmail);
    if (!passwordLongEnough(request.password))
        return Reply::error(code::PassTooShort);
    const std::string key = emailKey(request.email);
    const std::string hash = m_hasher.hash(request.password);
    if (const auto id = m_store.createAccount(key, request.email, hash, client.now)) {
        sendVerification({*id, request.email, hash, false}, client);
        logInfo(kModule, "account registered");
        return Reply::success({{"msg", msg::RegSuccess}});
    }
    // The address is taken. Unverified: whoever signs up again (and can read the mail) gets
    // the new password and a new link, instead of a dead end.
    const auto existing = m_store.findAccount(key);
    if (existing && !existing->verified && m_store.replaceUnverifiedPassword(existing->id, hash)) {
        sendVerification(*existing, client);
        return Reply::success({{"msg", msg::RegSuccess}});
    }
    return Reply::error(code::EmailExists);
}

Reply AccountService::requestReset(const ApiRequest& request, const ClientContext& client) {
    // Counted for every address alike, so the limit tells nothing about which exist.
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
    logInfo(kModule, "password changed");
    return Reply::success();
}

Reply AccountService::deleteAccount(const ApiRequest& request, const ClientContext& client) {
    const auto result = checkCredentials(request.email, request.password, client);
    if (result.check != Check::Ok)
        return refusal(result);
    m_store.deleteAccount(result.account.id);
    logInfo(kModule, "account deleted");
    return Reply::success();
}

VerifyOutcome AccountService::verifyEmail(std::string_view token, const ClientContext& client) {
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

bool isUsableEmail(std::string_view email) {
    if (email.size() > 254)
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
