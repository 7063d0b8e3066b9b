/*
 * Builds account entries as JSON objects and reads their members, which may hold strings, numbers
 * or null. The readers look a member up with findMember and, except for memberString, turn its
 * value into text with textForm, so that 8 and "8" are read alike. memberInteger then hands that
 * text to parseInteger. No state is kept between calls.
 */
#include "core/token_entry.h"

#include <charconv>

namespace kestrim {

namespace {
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
} // namespace

std::optional<std::string> textForm(const nlohmann::ordered_json& value) {
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return value.get<std::string>();
    // dump() writes numbers with the fewest digits that read back to the same value and keeps
    // ".0" on whole floats, and gives compact JSON for arrays and objects.
    std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // Restricted to floats because other texts may contain an "e" as well, such as "true" or the
    // keys of an object.
    if (value.is_number_float()) {
        // Its exponent comes padded ("1.5e-07", "1e+21"): drop the "+" and the leading zeros.
        const auto e = text.find('e');
        if (e != std::string::npos) {
            std::size_t digits = e + 1;
            if (digits < text.size() && (text[digits] == '+' || text[digits] == '-'))
                ++digits;
            // Stops before the last character so that the exponent keeps at least one digit:
            // "1.5e-07" becomes "1.5e-7".
            std::size_t firstNonZero = digits;
            while (firstNonZero + 1 < text.size() && text[firstNonZero] == '0')
                ++firstNonZero;
            text.erase(digits, firstNonZero - digits);
            if (text[e + 1] == '+')
                text.erase(e + 1, 1);
        }
    }
    return text;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    // from_chars takes no sign for an unsigned type, so one sign is removed here; a second one, as
    // in "+-5", fails the digit check below.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // Parse the magnitude as unsigned so that the most negative value still fits.
    std::uint64_t magnitude = 0;
    // Only digits are left by now, so this fails just for values above 2^64 - 1.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    constexpr auto maxPositive = static_cast<std::uint64_t>(INT64_MAX);
    if (!negative && magnitude > maxPositive)
        return std::nullopt;
    if (negative && magnitude > maxPositive + 1)
        return std::nullopt;
    // The magnitude 2^63 stands for INT64_MIN alone and is returned directly, since it has no
    // positive int64 form to negate.
    if (negative)
        return magnitude == maxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// The result points into `entry`, so it must not outlive it. A member holding null gives a pointer
// to a null value, not nullptr.
const nlohmann::ordered_json* findMember(const TokenEntry& entry, std::string_view name) {
    if (!entry.is_object())
        return nullptr;
    auto it = entry.find(name);
    return it == entry.end() ? nullptr : &*it;
}

std::string memberText(const TokenEntry& entry, std::string_view name) {
    const auto* value = findMember(entry, name);
    if (!value)
        return {};
    return textForm(*value).value_or(std::string{});
}

// Zero and negative numbers are returned as they are, so callers check the range. 8.0 becomes
// "8.0" and therefore gives the fallback.
std::int64_t memberInteger(const TokenEntry& entry, std::string_view name, std::int64_t fallback) {
    const auto* value = findMember(entry, name);
    if (!value)
        return fallback;
    auto text = textForm(*value);
    if (!text)
        return fallback;
    return parseInteger(*text).value_or(fallback);
}

std::optional<std::string> memberString(const TokenEntry& entry, std::string_view name) {
    const auto* value = findMember(entry, name);
    if (!value || value->is_null())
        return std::string{};
    // Nothing is converted here: a secret stored as the number 123 is refused, while memberText
    // would return "123".
    if (!value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

bool isSameAccount(const TokenEntry& a, const TokenEntry& b) {
    auto secretText = [](const TokenEntry& e) -> std::optional<std::string> {
        const auto* value = findMember(e, member::secret);
        return value ? textForm(*value) : std::nullopt;
    };
    // Compared as optionals, so a missing secret equals a null one but differs from an empty
    // string. Case and spaces count.
    return secretText(a) == secretText(b);
}

TokenEntry makeTokenEntry(std::string name, std::string username, std::string issuer,
                          std::string secret, std::string algorithm, std::string digits,
                          std::string period) {
    TokenEntry entry = TokenEntry::object();
    // The order of these assignments is the order of the members in the object.
    entry[member::name] = std::move(name);
    entry[member::username] = std::move(username);
    entry[member::issuer] = std::move(issuer);
    entry[member::secret] = std::move(secret);
    entry[member::algorithm] = std::move(algorithm);
    entry[member::digits] = std::move(digits);
    entry[member::period] = std::move(period);
    return entry;
}

} // namespace kestrim
