/*
 * Turns the loosely written account fields of an import source into vault entries, or into the
 * reason why an account is left out. toTokenEntry runs most of the helpers: it checks kind,
 * secret, hash, digits and period in that order, so the first failed check decides the reported
 * reason, and only then cleans the texts. findExistingAccounts works on finished entries and
 * compares nothing but their secrets. No state is kept between calls.
 */
#include "transfer/account.h"

#include "transfer/encoding.h"

#include <algorithm>
#include <unordered_set>

namespace kestrim::transfer {

namespace {

bool isBase32Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
}

// "SHA1", "sha-256", "SHA_512" and the like; empty when the hash is not one of the three.
std::string algorithmName(std::string_view text) {
    std::string name;
    for (char c : asciiUpper(trimmed(text)))
        if (c != '-' && c != '_')
            name += c;
    // A source that names no hash gets SHA1, which leaves the empty result free to mean "unknown":
    // "MD5" falls through to it.
    if (name.empty() || name == "SHA1")
        return "SHA1";
    if (name == "SHA256" || name == "SHA512")
        return name;
    return {};
}

// A host name of dot-separated labels of letters, digits and '-', ending in a label of letters.
bool looksLikeDomain(std::string_view text) {
    // 253 characters is the longest host name DNS allows. Upper case fails the loop below, so
    // callers pass text that normalizeDomain has already lowered.
    if (text.empty() || text.size() > 253 || text.find('.') == std::string_view::npos ||
        text.front() == '.' || text.back() == '.')
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    const std::string_view last = text.substr(text.rfind('.') + 1);
    return last.size() >= 2 &&
           std::all_of(last.begin(), last.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when it is malformed
// (truncated, overlong, a surrogate, above U+10FFFF).
std::size_t utf8SequenceLength(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto continuation = [&](std::size_t i) {
        return i < s.size() && (byte(i) & 0xC0) == 0x80;
    };
    // The first byte is read without a size check, so `s` must not be empty; the loop in cleanText
    // ensures that.
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte carries limits a plain continuation test would miss: after E0, anything
        // below A0 is overlong, and after ED, anything above 9F is a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After F0 the second byte must be at least 90 to get past U+FFFF; after F4 it may be at
        // most 8F to stay within U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size test has to come first, or byte(1) could read past the end of a truncated sequence.
    if (s.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!continuation(i))
            return 0;
    return length;
}

// Text for a name or label: malformed UTF-8 becomes U+FFFD (the vault document must be valid
// UTF-8), control characters (line breaks, tabs, ...) become spaces, and surrounding white space
// goes.
std::string cleanText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = utf8SequenceLength(text);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Dropping a single byte lets decoding resume right after it, so the bytes E2 41 give
            // U+FFFD followed by "A" and the letter is not lost.
            text.remove_prefix(1);
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text.front());
        if (length == 1 && (c < 0x20 || c == 0x7F))
            out += ' ';
        else
            out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    // Trimming comes last so that control characters turned into spaces at either end go too.
    return std::string(trimmed(out));
}

} // namespace

std::string_view skipReasonCode(SkipReason reason) {
    switch (reason) {
    case SkipReason::Hotp:
        return "hotp";
    case SkipReason::OtherKind:
        return "other-kind";
    case SkipReason::UnknownAlgorithm:
        return "unknown-algorithm";
    case SkipReason::UnsupportedDigits:
        return "unsupported-digits";
    case SkipReason::InvalidPeriod:
        return "invalid-period";
    case SkipReason::MissingSecret:
        return "missing-secret";
    case SkipReason::InvalidSecret:
        return "invalid-secret";
    // Broken leaves the switch to share the final return, which also covers a value outside the
    // enum.
    case SkipReason::Broken:
        break;
    }
    return "broken";
}

std::string normalizeDomain(std::string_view text) {
    std::string domain = asciiLower(trimmed(text));
    for (std::string_view scheme : {"https://", "http://"})
        if (domain.starts_with(scheme)) {
            domain.erase(0, scheme.size());
            break;
        }
    if (const auto slash = domain.find('/'); slash != std::string::npos)
        domain.erase(slash);
    return domain;
}

std::string canonicalSecret(std::string_view secret) {
    std::string out;
    out.reserve(secret.size());
    // '=' is dropped wherever it stands, not just at the end. Other characters pass through
    // unjudged; toTokenEntry rejects those outside Base32.
    for (char c : secret)
        if (!isSpace(c) && c != '=')
            out += c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    return out;
}

std::string accountLabel(std::string_view issuer, std::string_view account) {
    // Both parts are cleaned before they are tested, so a blank issuer counts as missing: " " and
    // "ann" give "ann", and two blank parts give an empty label.
    std::string label = cleanText(issuer);
    const std::string user = cleanText(account);
    if (label.empty())
        return user;
    if (!user.empty()) {
        label += " (";
        label += user;
        label += ')';
    }
    return label;
}

Conversion toTokenEntry(const OtpFields& fields) {
    Conversion result;
    const std::string type = asciiLower(trimmed(fields.type));
    if (type == "hotp") {
        result.reason = SkipReason::Hotp;
        return result;
    }
    if (type != "totp") {
        result.reason = SkipReason::OtherKind;
        return result;
    }
    std::string secret = canonicalSecret(fields.secret);
    if (secret.empty()) {
        result.reason = SkipReason::MissingSecret;
        return result;
    }
    // The limit applies to the canonical form, so spaces and padding in the source do not count
    // towards it.
    if (secret.size() > kMaxSecretLength ||
        !std::all_of(secret.begin(), secret.end(), isBase32Char)) {
        result.reason = SkipReason::InvalidSecret;
        return result;
    }
    const std::string algorithm = algorithmName(fields.algorithm);
    if (algorithm.empty()) {
        result.reason = SkipReason::UnknownAlgorithm;
        return result;
    }
    if (fields.digits < 6 || fields.digits > 8) {
        result.reason = SkipReason::UnsupportedDigits;
        return result;
    }
    if (fields.period < 1 || fields.period > kMaxPeriod) {
        result.reason = SkipReason::InvalidPeriod;
        return result;
    }
    const std::string issuer = cleanText(fields.issuer);
    const std::string account = cleanText(fields.account);
    std::string domain = normalizeDomain(cleanText(fields.domain));
    // Only a domain guessed from the issuer must pass looksLikeDomain; one given by the source is
    // taken as it is. The issuer "Example.com" yields "example.com", while "Example" has no dot
    // and yields nothing.
    if (domain.empty()) {
        const std::string candidate = normalizeDomain(issuer);
        if (looksLikeDomain(candidate))
            domain = candidate;
    }
    std::string name = issuer.empty() ? account : issuer;
    std::string username = issuer.empty() ? std::string() : account;
    // Reached with an empty name only when issuer and account are both empty, so the domain used
    // here is the one the source gave.
    if (name.empty())
        name = domain;
    if (name.empty()) {
        result.reason = SkipReason::Broken;
        return result;
    }
    result.entry =
        makeTokenEntry(std::move(name), std::move(username), std::move(domain), std::move(secret),
                       algorithm, std::to_string(fields.digits), std::to_string(fields.period));
    return result;
}

std::vector<bool> findExistingAccounts(const std::vector<TokenEntry>& found, const Vault& vault) {
    std::unordered_set<std::string> known;
    // Entries whose secret is absent or has no text form cannot be told apart, so they count as
    // one account: after the first, every further one is reported as existing.
    bool knownWithoutSecret = false;
    const auto remember = [&](const TokenEntry& entry) {
        const auto* secret = findMember(entry, member::secret);
        const auto text = secret ? textForm(*secret) : std::nullopt;
        if (text)
            known.insert(canonicalSecret(*text));
        else
            knownWithoutSecret = true;
    };
    const auto isKnown = [&](const TokenEntry& entry) {
        const auto* secret = findMember(entry, member::secret);
        const auto text = secret ? textForm(*secret) : std::nullopt;
        return text ? known.contains(canonicalSecret(*text)) : knownWithoutSecret;
    };
    for (const TokenEntry& entry : vault)
        remember(entry);
    std::vector<bool> existing;
    existing.reserve(found.size());
    for (const TokenEntry& entry : found) {
        // The question must come before remember, or each entry would find itself. With an empty
        // vault, the secrets "AB", "CD", "ab" give false, false, true.
        existing.push_back(isKnown(entry));
        remember(entry);
    }
    return existing;
}

} // namespace kestrim::transfer
