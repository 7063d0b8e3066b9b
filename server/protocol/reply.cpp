/*
 * Builds the JSON replies of the API and maps each error code to an HTTP status. Reply::success
 * and Reply::error fill body and outcome together, and text turns the body into one compact line.
 */
#include "server/protocol/reply.h"

namespace kestrim::sync {

Reply Reply::success(nlohmann::json extra) {
    Reply reply;
    reply.body = nlohmann::json::object();
    reply.body["success"] = true;
    // Copied after "success" is set, so a member of that name in `extra` would replace it.
    for (auto& [key, value] : extra.items())
        reply.body[key] = value;
    reply.outcome = "ok";
    return reply;
}

Reply Reply::error(std::string_view errorCode, int retryAfterSeconds) {
    Reply reply;
    reply.status = statusOf(errorCode);
    reply.body = {{"success", false}, {"error", std::string(errorCode)}};
    reply.retryAfterSeconds = retryAfterSeconds;
    reply.outcome = std::string(errorCode);
    return reply;
}

std::string Reply::text() const {
    // Invalid UTF-8 never reaches a reply (requests are checked), but a dump must not throw.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int statusOf(std::string_view errorCode) {
    if (errorCode == code::InvalidCreds)
        return 401;
    if (errorCode == code::AccountLocked || errorCode == code::NotVerified ||
        errorCode == code::AccountUpgraded)
        return 403;
    if (errorCode == code::RateLimit)
        return 429;
    if (errorCode == code::VaultTooLarge || errorCode == code::RequestTooLarge)
        return 413;
    if (errorCode == code::NotFound)
        return 404;
    if (errorCode == code::VaultConflict)
        return 409;
    if (errorCode == code::ServerBusy)
        return 503;
    if (errorCode == code::ServerError)
        return 500;
    // The refused-input codes, such as email_exists or invalid_token, end here, and so does any
    // code without a branch above. A new code that needs another status must get its own branch.
    return 400;
}

} // namespace kestrim::sync
