#include "transfer/account.h"

#include <algorithm>
#include <unordered_set>

namespace kestrim::transfer {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string lowerCased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool isBase32Char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); }

// "SHA1", "sha-256", "SHA_512" and the like; empty when the hash is not one of the three.
std::string algorithmName(std::string_view text) {
    std::string name;
    for (char c : trim(text))
        if (c != '-' && c != '_')
            name += upper(c);
    if (name.empty() || name == "SHA1")
        return "SHA1";
    if (name == "SHA256" || name == "SHA512")
        return name;
    return {};
}

// A host name of dot-separated labels of letters, digits and '-', ending in a label of letters.
bool looksLikeDomain(std::string_view text) {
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
    case SkipReason::Broken:
        break;
    }
    return "broken";
}

std::string normalizeDomain(std::string_view text) {
    std::string domain = lowerCased(trim(text));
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
    for (char c : secret)
        if (!isSpace(c) && c != '=')
            out += upper(c);
    return out;
}

std::string accountLabel(std::string_view issuer, std::string_view account) {
    issuer = trim(issuer);
    account = trim(account);
    if (issuer.empty())
        return std::string(account);
    if (account.empty())
        return std::string(issuer);
    return std::string(issuer) + " (" + std::string(account) + ")";
}

Conversion toTokenEntry(const OtpFields& fields) {
    Conversion result;
    const std::string type = lowerCased(trim(fields.type));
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
    const std::string_view issuer = trim(fields.issuer);
    const std::string_view account = trim(fields.account);
    std::string domain = normalizeDomain(fields.domain);
    if (domain.empty()) {
        const std::string candidate = normalizeDomain(issuer);
        if (looksLikeDomain(candidate))
            domain = candidate;
    }
    std::string name(issuer.empty() ? account : issuer);
    std::string username(issuer.empty() ? std::string_view{} : account);
    if (name.empty())
        name = domain;
    if (name.empty()) {
        result.reason = SkipReason::Broken;
        return result;
    }
    result.entry = makeTokenEntry(std::move(name), std::move(username), std::move(domain),
                                  std::move(secret), algorithm, std::to_string(fields.digits),
                                  std::to_string(fields.period));
    return result;
}

std::vector<bool> findExistingAccounts(const std::vector<TokenEntry>& found, const Vault& vault) {
    std::unordered_set<std::string> known;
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
        existing.push_back(isKnown(entry));
        remember(entry);
    }
    return existing;
}

} // namespace kestrim::transfer
