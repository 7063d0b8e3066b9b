#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kestrim {

// One account: member names mapped to JSON values, in insertion order. Always a JSON object.
// The members with a meaning are name, username, issuer, secret, algorithm, digits and period;
// any other member is carried along untouched.
using TokenEntry = nlohmann::ordered_json;

namespace member {
inline constexpr const char* name = "name";
inline constexpr const char* username = "username";
inline constexpr const char* issuer = "issuer";
inline constexpr const char* secret = "secret";
inline constexpr const char* algorithm = "algorithm";
inline constexpr const char* digits = "digits";
inline constexpr const char* period = "period";
} // namespace member

inline constexpr std::int64_t kDefaultDigits = 6;
inline constexpr std::int64_t kDefaultPeriod = 30;
inline constexpr std::string_view kDefaultAlgorithm = "SHA1";

// The text form of a value: strings as they are, numbers in their shortest decimal form
// (8 -> "8", 8.0 -> "8.0"), booleans as "true"/"false", arrays and objects as compact JSON.
// Null has no text form (it counts as absent).
std::optional<std::string> textForm(const nlohmann::ordered_json& value);

// A whole decimal integer with an optional sign, surrounding white space ignored.
// Anything else ("8.0", "", "abc", "0x10", out of 64-bit range) gives nullopt.
std::optional<std::int64_t> parseInteger(std::string_view text);

// The member's value, or nullptr when the entry lacks it (or is not an object).
const nlohmann::ordered_json* findMember(const TokenEntry& entry, std::string_view name);

// Text form of a member, empty when absent or null. Used for name, username and issuer.
std::string memberText(const TokenEntry& entry, std::string_view name);

// A member read as an integer, or the fallback when absent or not a whole number.
std::int64_t memberInteger(const TokenEntry& entry, std::string_view name, std::int64_t fallback);

// A member that must be a string: the string, empty when absent or null,
// nullopt when it holds any other kind of value.
std::optional<std::string> memberString(const TokenEntry& entry, std::string_view name);

// Two entries are the same account when the text forms of their secrets are equal
// (two entries without a secret included).
bool isSameAccount(const TokenEntry& a, const TokenEntry& b);

// The entry as the entry dialog writes it: the seven members, in order, all strings.
TokenEntry makeTokenEntry(std::string name, std::string username, std::string issuer,
                          std::string secret, std::string algorithm, std::string digits,
                          std::string period);

} // namespace kestrim
