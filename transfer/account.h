#pragma once

#include "core/token_entry.h"
#include "core/vault.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrim::transfer {

// Why an account found in a source is left out of an import.
enum class SkipReason {
    Hotp,              // counter-based codes; the app makes time-based codes only
    OtherKind,         // Steam, Yandex, mOTP or any other kind that is not plain TOTP
    UnknownAlgorithm,  // a hash other than SHA-1, SHA-256, SHA-512 (MD5, say)
    UnsupportedDigits, // a code length other than 6, 7 or 8
    InvalidPeriod,     // a time step outside 1 to kMaxPeriod seconds
    MissingSecret,     // no secret at all
    InvalidSecret,     // a secret with characters outside Base32, or too long
    Broken,            // the item is not shaped as its format describes, or has no name at all
};

// Stable lower-case code for a reason ("hotp", "other-kind", ...), for logs and the UI's tables.
std::string_view skipReasonCode(SkipReason reason);

inline constexpr std::int64_t kMaxPeriod = 86400;
// Longer secrets than this (in Base32 characters) are refused: 640 bytes of key is far beyond
// any real service and keeps a hostile file from filling the vault.
inline constexpr std::size_t kMaxSecretLength = 1024;

// One account as a source describes it, before it becomes an entry.
struct OtpFields {
    std::string type = "totp"; // compared case-insensitively
    std::string issuer;        // the service's name as the source gives it
    std::string account;       // user name or e-mail address
    std::string secret;        // Base32, any case, spaces and '=' padding allowed
    std::string algorithm = "SHA1";
    std::int64_t digits = 6;
    std::int64_t period = 30;
    std::string domain; // the service's web address or domain, when the source knows one
};

// What the preview shows for an account that cannot be imported. `label` names the account
// (service and user) as far as the source tells them; it never holds the secret.
struct SkippedItem {
    std::size_t position = 0; // 1-based position of the item in its source (line, element)
    std::string label;
    SkipReason reason = SkipReason::Broken;
};

// An entry or the reason why there is none.
struct Conversion {
    TokenEntry entry;    // null when skipped
    SkipReason reason{}; // meaningful only when entry is null
    bool ok() const { return !entry.is_null(); }
};

// Turns a source's account into an entry as the entry dialog writes it: name, username,
// issuer (the web domain, lower case, no scheme, nothing from the first '/'), secret (upper case,
// no white space, no padding), algorithm, digits, period, all strings.
// The name is the issuer, or the account when there is no issuer (the user name is then empty).
// The domain is `domain` when given, else the issuer when it reads as a domain ("example.com"),
// else empty, which leaves the logo to the service name.
Conversion toTokenEntry(const OtpFields& fields);

// "Service (user)" or whichever of the two exists; for SkippedItem::label.
std::string accountLabel(std::string_view issuer, std::string_view account);

// The entry dialog's rule for the domain field.
std::string normalizeDomain(std::string_view text);

// A secret in the form the app stores: white space and '=' removed, upper case.
std::string canonicalSecret(std::string_view secret);

// For each found entry: whether its account is already in the vault or earlier in `found`.
// Secrets are compared in their canonical form, so "abcd efgh" matches "ABCDEFGH" (equal text
// forms, the rule of isSameAccount, always match).
std::vector<bool> findExistingAccounts(const std::vector<TokenEntry>& found, const Vault& vault);

// What one source yields: every importable entry in source order and every skipped item.
struct ImportPreview {
    std::vector<TokenEntry> entries;
    std::vector<SkippedItem> skipped;
};

} // namespace kestrim::transfer
