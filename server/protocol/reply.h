#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kestrim::sync {

// Error codes of the API. The first eight are the ones the app translates into its own texts;
// the rest are shown by the app as they are, so they read as plain words.
namespace code {
inline constexpr std::string_view AccountLocked = "account_locked";
inline constexpr std::string_view RateLimit = "rate_limit";
inline constexpr std::string_view PassTooShort = "pass_too_short";
inline constexpr std::string_view EmailExists = "email_exists";
inline constexpr std::string_view InvalidCreds = "invalid_creds";
inline constexpr std::string_view NotVerified = "not_verified";
inline constexpr std::string_view InvalidToken = "invalid_token";
inline constexpr std::string_view InvalidEmail = "invalid_email";
inline constexpr std::string_view InvalidRequest = "invalid_request";
inline constexpr std::string_view UnknownAction = "unknown_action";
inline constexpr std::string_view VaultTooLarge = "vault_too_large";
inline constexpr std::string_view RequestTooLarge = "request_too_large";
inline constexpr std::string_view NotFound = "not_found";
inline constexpr std::string_view ServerBusy = "server_busy";
inline constexpr std::string_view ServerError = "server_error";
// A `sync` with `base_version` after the stored vault had moved on: fetch, merge, send again.
inline constexpr std::string_view VaultConflict = "vault_conflict";
// An old-protocol request for an account that has moved to the end-to-end protocol: that device
// must sign in again with an app that speaks it (the old one could not read the vault any more).
inline constexpr std::string_view AccountUpgraded = "account_upgraded";
} // namespace code

// What `capabilities` lists.
namespace capability {
// `fetch` answers the vault's `version`; `sync` takes `base_version` and answers the new
// `version`, or `vault_conflict` with the stored one.
inline constexpr std::string_view ConditionalSync = "conditional_sync";
} // namespace capability

// The protocol versions `capabilities` lists under `versions`: 1, the password with every
// request; 2, end-to-end (a proof instead of the password, the vault key wrapped on the device).
inline constexpr int kProtocolVersions[] = {1, 2};

// Message keys of successful replies.
namespace msg {
inline constexpr std::string_view RegSuccess = "reg_success";
inline constexpr std::string_view ResetSent = "reset_sent";
inline constexpr std::string_view ResetSuccess = "reset_success";
} // namespace msg

// One reply: a JSON object and the HTTP status that fits it. The app reads only the object;
// the status is for proxies, monitoring and other clients.
struct Reply {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
    int retryAfterSeconds = 0; // > 0: a Retry-After header
    std::string outcome;       // "ok" or the error code, for the access log
    std::string action;        // the request's action when it had one, for the access log

    // {"success": true} plus `extra`'s members.
    static Reply success(nlohmann::json extra = nlohmann::json::object());
    // {"success": false, "error": code} with the code's status.
    static Reply error(std::string_view errorCode, int retryAfterSeconds = 0);

    std::string text() const;
};

// 400 for refused input, 401 wrong credentials, 403 locked, unverified or upgraded, 409 a vault
// conflict, 413 too large, 429 rate limited, 404 unknown path, 503 busy, 500 for the service's
// own faults.
int statusOf(std::string_view errorCode);

} // namespace kestrim::sync
