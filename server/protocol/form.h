#pragma once

#include "e2e/key_scheme.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrim::sync {

// The eight actions of the API, and `capabilities`: what this service offers beyond them. Then
// the end-to-end protocol (version 2): `prelogin` hands out an address's salt and cost, the
// `_v2` actions authenticate with a proof instead of the password, and `upgrade` makes an
// old-protocol account end-to-end.
enum class Action {
    Login,
    Register,
    ResetRequest,
    ResetPassword,
    Fetch,
    Sync,
    ChangePassword,
    DeleteAccount,
    Capabilities,
    Prelogin,
    RegisterV2,
    LoginV2,
    FetchV2,
    SyncV2,
    ChangePasswordV2,
    ResetPasswordV2,
    DeleteAccountV2,
    Upgrade,
};

std::optional<Action> actionFromName(std::string_view name);
std::string_view actionName(Action action);

// An application/x-www-form-urlencoded body as name/value pairs in order ("+" as space, percent
// escapes decoded). nullopt when an escape is malformed or a name or value, once decoded, is not
// valid UTF-8 or holds a NUL character.
std::optional<std::vector<std::pair<std::string, std::string>>> parseForm(std::string_view body);

// The other way: name/value pairs as an application/x-www-form-urlencoded body, the way the app
// writes it (unreserved characters as they are, space as "+", everything else percent-escaped).
std::string encodeForm(const std::vector<std::pair<std::string, std::string>>& fields);

// The credentials an end-to-end sign-up, reset, upgrade or password change sets, checked for
// form: a salt of 16 bytes and a wrapped key of 60 (standard Base64), a proof of 64 hex digits,
// an Argon2id cost libargon2 can run.
struct NewKeys {
    std::string salt;
    e2e::KdfParams kdf;
    std::string proof;
    std::string wrappedKey;
};

// One API request with the fields its action uses; fields the action does not use are empty.
// `email` and `token` are trimmed of surrounding white space, passwords are kept as sent.
struct ApiRequest {
    Action action = Action::Login;
    std::string email;
    std::string password;
    std::string newPassword;
    std::string vault;
    std::string iv;
    std::string token;
    // `sync` only, optional: the vault version the upload was based on (the `version` of the
    // `fetch` reply it merged); the write is refused when the stored vault has moved on.
    std::optional<std::int64_t> baseVersion;
    // End-to-end actions: the proof the request authenticates with (64 hex digits).
    std::string proof;
    // `register_v2`, `reset_password_v2`, `upgrade` (fields `salt`, `kdf_memory_kib`,
    // `kdf_iterations`, `kdf_parallelism`, `proof`, `wrapped_key`) and `change_password_v2`
    // (the same names with `new_` in front, beside the current `proof`).
    std::optional<NewKeys> keys;
    // `upgrade` only: whether `vault` and `iv` came (both or neither; neither: no vault).
    bool vaultGiven = false;
};

// The longest address that can be delivered (RFC 5321's path limit less its angle brackets).
inline constexpr std::size_t kMaxEmailBytes = 254;

// Why a body is no API request: the reply's error code and a short reason for the log.
struct RequestError {
    std::string code; // "invalid_request", "unknown_action" or "invalid_email"
    std::string reason;
};

// Decodes a body: a form whose `action` names one of the actions and that carries each field the
// action needs exactly once. Unknown extra fields are ignored; a repeated field of
// the request is refused (which one would count is a guess).
std::variant<ApiRequest, RequestError> decodeApiRequest(std::string_view body);

// ASCII white space trimmed from both ends.
std::string trimmed(std::string_view text);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool isValidUtf8(std::string_view text);
// Number of Unicode code points in well-formed UTF-8.
std::size_t codePointCount(std::string_view utf8);

} // namespace kestrim::sync
