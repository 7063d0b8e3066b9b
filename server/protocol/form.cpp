/*
 * Turns a form-encoded request body into a checked ApiRequest, or into the reason it is refused.
 * decodeApiRequest splits and decodes the body with parseForm, finds the action in kActions, and
 * lets needsOf say which fields that action takes. The fields are then read and checked in a fixed
 * order, and the first problem found is the one reported. Checks here concern form only: whether a
 * password, proof or token is the right one is not decided here. encodeForm writes the same format
 * that parseForm reads.
 */
#include "server/protocol/form.h"

#include "core/hex_digit.h"
#include "server/common/crypto.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace kestrim::sync {

namespace {

// Read in both directions, by actionFromName and actionName, so a new action needs an entry here
// as well as in the enum. The size must match the number of entries: a surplus slot would hold an
// empty name paired with Login, the enum's first value, and an empty action would then match it.
constexpr std::array<std::pair<std::string_view, Action>, 18> kActions{{
    {"login", Action::Login},
    {"register", Action::Register},
    {"reset_request", Action::ResetRequest},
    {"reset_password", Action::ResetPassword},
    {"fetch", Action::Fetch},
    {"sync", Action::Sync},
    {"change_password", Action::ChangePassword},
    {"delete_account", Action::DeleteAccount},
    {"capabilities", Action::Capabilities},
    {"prelogin", Action::Prelogin},
    {"register_v2", Action::RegisterV2},
    {"login_v2", Action::LoginV2},
    {"fetch_v2", Action::FetchV2},
    {"sync_v2", Action::SyncV2},
    {"change_password_v2", Action::ChangePasswordV2},
    {"reset_password_v2", Action::ResetPasswordV2},
    {"delete_account_v2", Action::DeleteAccountV2},
    {"upgrade", Action::Upgrade},
}};

// Decodes one name or value, after parseForm has split the pairs. Splitting first is what lets an
// escaped "%26" or "%3D" stand inside a value without being taken for a separator.
std::optional<std::string> decodeComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it,
            // while "%41" has size 3 and goes on to give 4 * 16 + 1 = 65, "A".
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexDigitValue(text[i + 1]);
            const int low = hexDigitValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out += char(high * 16 + low);
            // Skips the two digits; the loop's own increment steps over the percent sign.
            i += 2;
        } else {
            out += c;
        }
    }
    // Checked on the decoded bytes, since escapes such as "%00" or a lone "%C3" are plain ASCII
    // until they are decoded.
    if (!isValidUtf8(out) || out.find('\0') != std::string::npos)
        return std::nullopt;
    return out;
}

// Optional differs from No in that the field is kept when it comes; Required also refuses the
// request without it.
enum class Need { No, Required, Optional };

// Which fields each action needs, after `action`.
struct Needs {
    // The defaults describe the password actions, email and password and nothing else, so needsOf
    // names only what differs from them.
    bool email = true;
    bool password = true;
    bool newPassword = false;
    Need vault = Need::No;
    bool token = false;
    bool proof = false;
    // The new credentials' fields, and the prefix of their names.
    bool keys = false;
    // With "new_" the new proof is read from `new_proof`, which keeps it apart from the current
    // one in `proof`.
    std::string_view keyPrefix = {};
};

// Login, Register, Fetch and DeleteAccount take the default branch. An action added without a case
// lands there too and will demand an email and a password.
Needs needsOf(Action action) {
    switch (action) {
    case Action::ResetRequest:
        return {.password = false};
    case Action::ResetPassword:
        return {.token = true};
    case Action::Sync:
        return {.vault = Need::Required};
    case Action::ChangePassword:
        return {.newPassword = true};
    case Action::Capabilities:
        return {.email = false, .password = false};
    case Action::Prelogin:
        return {.password = false};
    case Action::RegisterV2:
        return {.password = false, .keys = true};
    case Action::LoginV2:
    case Action::FetchV2:
    case Action::DeleteAccountV2:
        return {.password = false, .proof = true};
    case Action::SyncV2:
        return {.password = false, .vault = Need::Required, .proof = true};
    case Action::ChangePasswordV2:
        return {.password = false, .proof = true, .keys = true, .keyPrefix = "new_"};
    case Action::ResetPasswordV2:
        return {.password = false, .token = true, .keys = true};
    case Action::Upgrade:
        return {.vault = Need::Optional, .keys = true};
    default:
        return {};
    }
}

// A decimal count without sign or spaces, of at most `maxDigits` digits.
std::optional<std::int64_t> decimalCount(const std::string& text, std::size_t maxDigits) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars stops at the first character that is no digit, so "12a" parses as 12 with
    // parsed.ptr short of the end; comparing the two refuses such trailing text.
    const auto parsed = std::from_chars(text.data(), end, value);
    if (text.empty() || text.size() > maxDigits || parsed.ec != std::errc() || parsed.ptr != end ||
        value < 0 || text.front() == '+')
        return std::nullopt;
    return value;
}

bool isProof(std::string_view text) {
    return text.size() == e2e::kProofHexChars &&
           std::all_of(text.begin(), text.end(), [](char c) { return hexDigitValue(c) >= 0; });
}

// Standard Base64 that decodes to exactly `bytes` bytes.
bool isBase64Of(std::string_view text, std::size_t bytes) {
    // For 16 bytes: 16 % 3 is 1, so the padding is 2, and the length must be 18 / 3 * 4 = 24
    // characters ending in "==". The length is compared first, which keeps the substr below within
    // the text.
    const std::size_t padding = (3 - bytes % 3) % 3;
    return text.size() == (bytes + 2) / 3 * 4 && isStandardBase64(text) &&
           (padding == 0 || text.substr(text.size() - padding) == std::string(padding, '='));
}

} // namespace

// Matches the whole name, case included: "Login" is not an action.
std::optional<Action> actionFromName(std::string_view name) {
    for (const auto& [text, action] : kActions)
        if (text == name)
            return action;
    return std::nullopt;
}

std::string_view actionName(Action action) {
    for (const auto& [text, value] : kActions)
        if (value == action)
            return text;
    return "?";
}

std::optional<std::vector<std::pair<std::string, std::string>>> parseForm(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    // The bound is <= so that an empty last piece is visited as well; an empty body makes one pass
    // and gives no fields. Empty pieces, as in "a=1&&b=2", are skipped rather than refused.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view pair = body.substr(start, end - start);
        if (!pair.empty()) {
            // Only the first "=" separates, so "a=b=c" is the name "a" with the value "b=c".
            // Without any "=" the whole piece is the name and the value is empty.
            const std::size_t equals = pair.find('=');
            const std::string_view name = pair.substr(0, equals);
            const std::string_view value =
                equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
            auto decodedName = decodeComponent(name);
            auto decodedValue = decodeComponent(value);
            if (!decodedName || !decodedValue)
                return std::nullopt;
            fields.emplace_back(std::move(*decodedName), std::move(*decodedValue));
        }
        start = end + 1;
    }
    return fields;
}

std::variant<ApiRequest, RequestError> decodeApiRequest(std::string_view body) {
    const auto fields = parseForm(body);
    if (!fields)
        return RequestError{"invalid_request", "malformed form encoding or text"};

    // Each known field at most once.
    const auto single = [&](std::string_view name, std::string& out) -> std::optional<std::string> {
        // Counts through to the end instead of stopping at the first match, as a repetition could
        // come anywhere. When the field is missing, `out` keeps what it held.
        int seen = 0;
        for (const auto& [key, value] : *fields) {
            if (key == name) {
                out = value;
                ++seen;
            }
        }
        if (seen > 1)
            return "repeated field " + std::string(name);
        if (seen == 0)
            return "missing field " + std::string(name);
        return std::nullopt;
    };

    std::string actionText;
    if (auto problem = single("action", actionText))
        return RequestError{"invalid_request", *problem};
    const auto action = actionFromName(actionText);
    if (!action)
        return RequestError{"unknown_action", "unknown action"};

    ApiRequest request;
    request.action = *action;
    const Needs needs = needsOf(*action);
    // Wraps `single` for fields that may be absent. It tells absence from repetition by the word
    // "missing" at the start of the text, so the wording in `single` must not change alone.
    const auto need = [&](bool required, std::string_view name,
                          std::string& out) -> std::optional<std::string> {
        auto problem = single(name, out);
        if (!problem)
            return std::nullopt;
        // An optional field may be absent, but never repeated.
        if (!required && problem->starts_with("missing"))
            return std::nullopt;
        return problem;
    };
    // Presence, not content: a field sent with an empty value counts as given.
    const auto given = [&](std::string_view name) {
        return std::any_of(fields->begin(), fields->end(),
                           [&](const auto& field) { return field.first == name; });
    };
    // Each step runs only while no problem is set, so later checks can rely on the earlier fields
    // having been read.
    std::optional<std::string> problem;
    if (!problem)
        problem = need(needs.email, "email", request.email);
    if (!problem)
        problem = need(needs.password, "password", request.password);
    if (!problem)
        problem = need(needs.newPassword, "new_password", request.newPassword);
    if (!problem)
        problem = need(needs.vault == Need::Required, "vault", request.vault);
    if (!problem)
        problem = need(needs.vault == Need::Required, "iv", request.iv);
    if (!problem)
        problem = need(needs.token, "token", request.token);
    if (!problem)
        problem = need(needs.proof, "proof", request.proof);
    if (!problem && needs.proof && !isProof(request.proof))
        problem = "proof is not 64 hex digits";
    // Both fields were read above, where absence was allowed; here one without the other is
    // refused. With neither, vaultGiven stays false.
    if (!problem && needs.vault == Need::Optional) {
        request.vaultGiven = given("vault");
        if (request.vaultGiven != given("iv"))
            problem = "vault and iv come together";
    }
    std::string baseVersion;
    // The assignment inside the condition is meant: it reads the field and stores any problem in
    // one go. Since `given` has already found the field, the only problem left is a repetition.
    // Without the field, request.baseVersion stays empty. Eighteen digits reach at most
    // 999999999999999999, which fits a signed 64-bit integer.
    if (!problem && needs.vault != Need::No && given("base_version") &&
        !(problem = need(true, "base_version", baseVersion))) {
        // A decimal count, as `fetch` gave it; no sign, no spaces, at most 18 digits.
        request.baseVersion = decimalCount(baseVersion, 18);
        if (!request.baseVersion)
            problem = "base_version is not a version";
    }
    if (!problem && needs.keys) {
        NewKeys keys;
        const std::string prefix(needs.keyPrefix);
        std::string memory;
        std::string iterations;
        std::string parallelism;
        // Pairs each field's name with the place its value goes. The three costs arrive as text
        // and are converted below, once all six fields are there.
        for (const auto& [name, out] : {std::pair{"salt", &keys.salt},
                                        {"kdf_memory_kib", &memory},
                                        {"kdf_iterations", &iterations},
                                        {"kdf_parallelism", &parallelism},
                                        {"proof", &keys.proof},
                                        {"wrapped_key", &keys.wrappedKey}}) {
            if (!problem)
                problem = need(true, prefix + name, *out);
        }
        // Each cost a decimal count that fits 32 bits.
        const auto cost = [](const std::string& text) -> std::optional<std::uint32_t> {
            // Ten digits are needed for 4294967295, the largest 32-bit value, but they also allow
            // 9999999999, so the value is compared before it is narrowed.
            const auto value = decimalCount(text, 10);
            if (!value || *value > 0xFFFFFFFF)
                return std::nullopt;
            return std::uint32_t(*value);
        };
        if (!problem) {
            const auto m = cost(memory);
            const auto t = cost(iterations);
            const auto p = cost(parallelism);
            // keys.kdf is filled only when all three costs parsed. The last check below tests them
            // in that order too, so kdfProblem is not asked about values that were never set.
            if (m && t && p)
                keys.kdf = {*m, *t, *p};
            if (!isBase64Of(keys.salt, e2e::kSaltBytes))
                problem = prefix + "salt is not 16 bytes of Base64";
            else if (!isProof(keys.proof))
                problem = prefix + "proof is not 64 hex digits";
            else if (!isBase64Of(keys.wrappedKey, e2e::kWrappedKeyBytes))
                problem = prefix + "wrapped_key is not 60 bytes of Base64";
            else if (!m || !t || !p || !e2e::kdfProblem(keys.kdf).empty())
                problem = prefix + "kdf parameters are not usable";
        }
        if (!problem)
            request.keys = std::move(keys);
    }
    if (problem)
        return RequestError{"invalid_request", *problem};
    // Nothing longer can receive mail, and the address keys stored rows (failure counts):
    // refused here, before any of it is stored or looked up.
    if (trimmed(request.email).size() > kMaxEmailBytes)
        return RequestError{"invalid_email", "address over 254 bytes"};
    // Fields another action would use are not this request's.
    if (!needs.newPassword)
        request.newPassword.clear();
    if (needs.vault == Need::No) {
        request.vault.clear();
        request.iv.clear();
    }
    if (!needs.token)
        request.token.clear();
    // For actions such as RegisterV2 the field `proof` was read twice, into request.proof and into
    // keys.proof; only the copy in `keys` remains.
    if (!needs.proof)
        request.proof.clear();
    request.email = trimmed(request.email);
    request.token = trimmed(request.token);
    return request;
}

// The white space is listed out instead of asking std::isspace, whose answer depends on the
// locale. Text of nothing but white space gives an empty string.
std::string trimmed(std::string_view text) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && space(text[begin]))
        ++begin;
    while (end > begin && space(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        char32_t point;
        char32_t minimum;
        // The lead byte gives the length, the first bits of the code point and the smallest value
        // that needs this length. A continuation byte in lead position, or 0xF8 and above, fits no
        // pattern and is refused.
        if ((byte & 0xE0) == 0xC0) {
            length = 2;
            point = byte & 0x1F;
            minimum = 0x80;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            point = byte & 0x0F;
            minimum = 0x800;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            point = byte & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the
            // euro sign.
            point = (point << 6) | (next & 0x3F);
        }
        // The minimum catches overlong forms: C0 80 would decode to 0, below the 0x80 that two
        // bytes must reach.
        if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::size_t codePointCount(std::string_view utf8) {
    std::size_t count = 0;
    // Counts every byte that is not a continuation byte, so a two-byte character such as C3 A9
    // adds one.
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

std::string encodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
    static constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string out;
    const auto add = [&out](std::string_view text) {
        // Bytes are taken as unsigned so that both halves index kHex from 0 to 15; 0xC3 becomes
        // "%C3".
        for (const unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                out += char(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
    };
    for (const auto& [name, value] : fields) {
        // Each pair writes at least its "=", so `out` is empty only before the first one, even
        // when names and values are empty.
        if (!out.empty())
            out += '&';
        add(name);
        out += '=';
        add(value);
    }
    return out;
}

} // namespace kestrim::sync
