#include "transfer/otpauth.h"

#include "transfer/encoding.h"

#include <algorithm>

namespace kestrim::transfer {

namespace {

constexpr std::string_view kScheme = "otpauth://";

// A whole decimal number of at most nine digits; 0 for anything else.
std::int64_t smallNumber(std::string_view text) {
    text = trimmed(text);
    // Callers cannot tell bad input from a literal 0: "-6", "30s" and "0" all give 0.
    if (text.empty() || text.size() > 9)
        return 0;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

bool isOtpauthLink(std::string_view text) {
    return startsWithNoCase(trimmed(text), kScheme);
}

std::optional<OtpFields> parseOtpauthFields(std::string_view link) {
    link = trimmed(link);
    if (link.size() > kMaxLinkLength || !startsWithNoCase(link, kScheme))
        return std::nullopt;
    link.remove_prefix(kScheme.size());
    // The fragment goes first, so that a '/' or '?' inside it is not taken for a separator below.
    const auto fragment = link.find('#');
    if (fragment != std::string_view::npos)
        link = link.substr(0, fragment);
    const auto slash = link.find('/');
    const auto question = link.find('?');
    // npos is the largest value, so min() picks whichever separator exists: "totp?secret=A" gives
    // "totp", and with neither the whole rest is the type.
    const std::string_view type = link.substr(0, std::min(slash, question));
    if (type.empty())
        return std::nullopt;

    OtpFields fields;
    fields.type = asciiLower(type);
    std::string_view rawLabel;
    // A slash after the '?' belongs to a parameter value, as in "totp?issuer=a/b", which has no
    // label.
    if (slash != std::string_view::npos && (question == std::string_view::npos || slash < question))
        rawLabel =
            link.substr(slash + 1, question == std::string_view::npos ? std::string_view::npos
                                                                      : question - slash - 1);
    // Decoded only after the split, so an escaped '/' or '?' stays part of the label. Unlike in
    // the query, '+' is kept, as in "bob+work".
    const auto label = percentDecode(rawLabel, false);
    if (!label)
        return std::nullopt;
    std::string issuerParameter;
    bool seenSecret = false, seenIssuer = false, seenAlgorithm = false, seenDigits = false,
         seenPeriod = false;
    std::string_view query =
        question == std::string_view::npos ? std::string_view{} : link.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty())
            continue;
        const auto equals = pair.find('=');
        const auto key = percentDecode(pair.substr(0, equals), true);
        const auto value = percentDecode(
            equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1), true);
        // A bad escape rejects the link even in a parameter that is otherwise ignored.
        if (!key || !value)
            return std::nullopt;
        const std::string name = asciiLower(*key);
        // The first occurrence of a parameter counts.
        if (name == "secret" && !seenSecret) {
            // The flag, not the value, marks the first occurrence: an empty "secret=" still shuts
            // out a later one.
            seenSecret = true;
            fields.secret = *value;
        } else if (name == "issuer" && !seenIssuer) {
            seenIssuer = true;
            issuerParameter = std::string(trimmed(*value));
        } else if (name == "algorithm" && !seenAlgorithm) {
            seenAlgorithm = true;
            fields.algorithm = *value;
        } else if (name == "digits" && !seenDigits) {
            seenDigits = true;
            fields.digits = smallNumber(*value);
        } else if (name == "period" && !seenPeriod) {
            seenPeriod = true;
            fields.period = smallNumber(*value);
        } else if (name == "encoder" && asciiLower(trimmed(*value)) == "steam") {
            // Replaces the type from the path, wherever the parameter stands in the query.
            fields.type = "steam";
        }
    }
    // The label is "ISSUER:ACCOUNT" or "ACCOUNT". When the issuer parameter is given, it is the
    // prefix to split off (so an issuer holding a colon stays whole), and a label that is just
    // the issuer names no user.
    std::string_view labelText = trimmed(*label);
    if (!issuerParameter.empty() && labelText == issuerParameter) {
        labelText = {};
    } else if (!issuerParameter.empty() && labelText.starts_with(issuerParameter + ":")) {
        // With issuer "A:B", the label "A:B:bob" leaves "bob"; cutting at the first colon would
        // leave "B:bob".
        labelText.remove_prefix(issuerParameter.size() + 1);
    } else if (const auto colon = labelText.find(':'); colon != std::string_view::npos) {
        fields.issuer = std::string(trimmed(labelText.substr(0, colon)));
        labelText.remove_prefix(colon + 1);
    }
    fields.account = std::string(trimmed(labelText));
    // The parameter outranks the label's prefix: "Old:bob" with issuer=New gives New and bob.
    if (!issuerParameter.empty())
        fields.issuer = issuerParameter;
    return fields;
}

Conversion parseOtpauthUri(std::string_view link) {
    const auto fields = parseOtpauthFields(link);
    if (!fields)
        return Conversion{nullptr, SkipReason::Broken};
    return toTokenEntry(*fields);
}

std::optional<std::string> buildOtpauthUri(const TokenEntry& entry) {
    const auto secret = memberString(entry, member::secret);
    if (!secret)
        return std::nullopt;
    const std::string cleanSecret = canonicalSecret(*secret);
    if (cleanSecret.empty())
        return std::nullopt;
    std::string name = memberText(entry, member::name);
    if (name.empty())
        name = memberText(entry, member::issuer);
    const std::string username = memberText(entry, member::username);
    std::string algorithm = "SHA1";
    // Stored case does not matter, so "sha256" is written as SHA256; an entry without an algorithm
    // gets SHA1.
    if (const auto stored = memberString(entry, member::algorithm)) {
        const std::string upper = asciiUpper(*stored);
        if (upper == "SHA256" || upper == "SHA512")
            algorithm = upper;
    }
    const std::int64_t digits = memberInteger(entry, member::digits, kDefaultDigits);
    const std::int64_t period = memberInteger(entry, member::period, kDefaultPeriod);

    std::string link = "otpauth://totp/";
    link += percentEncode(name);
    if (!username.empty()) {
        // This colon is the separator. If the name holds one too, the issuer parameter added below
        // tells the parser where to cut.
        link += name.empty() ? "" : ":";
        link += percentEncode(username);
    }
    // Appended without escaping, so canonicalSecret must yield only characters that are plain in a
    // query.
    link += "?secret=" + cleanSecret;
    if (!name.empty())
        link += "&issuer=" + percentEncode(name);
    link += "&algorithm=" + algorithm;
    link += "&digits=" + std::to_string(digits);
    link += "&period=" + std::to_string(period);
    // The same limit as in parseOtpauthFields, so no link is written that would be refused there
    // for its length.
    if (link.size() > kMaxLinkLength)
        return std::nullopt;
    return link;
}

LinkListExport writeLinkList(const Vault& vault) {
    LinkListExport out;
    for (std::size_t i = 0; i < vault.size(); ++i) {
        if (const auto link = buildOtpauthUri(vault.at(i))) {
            out.text += *link;
            out.text += '\n';
        } else {
            // Records the vault index and carries on, so one entry without a link does not stop
            // the export.
            out.leftOut.push_back(i);
        }
    }
    return out;
}

} // namespace kestrim::transfer
