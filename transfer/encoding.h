#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Text encodings used by links and export files. Decoders refuse malformed input as a whole.
namespace kestrim::transfer {

using Bytes = std::vector<std::uint8_t>;

// RFC 4648 Base32, upper case, without padding.
std::string base32Encode(std::span<const std::uint8_t> bytes);

// Base64 in the standard or the URL-safe alphabet, padding optional, white space and line
// breaks skipped. nullopt for any other character or an impossible length.
std::optional<Bytes> base64Decode(std::string_view text);
std::string base64Encode(std::span<const std::uint8_t> bytes);

// Hexadecimal of either case, an even number of digits.
std::optional<Bytes> hexDecode(std::string_view text);

// %XX sequences decoded; with plusIsSpace, '+' becomes ' ' (form-style query values).
// nullopt for a '%' not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);
// Everything except A-Z a-z 0-9 - . _ ~ as %XX with upper-case digits.
std::string percentEncode(std::string_view text);

// ASCII-only text helpers for the formats' keywords (names are left as they are).
bool isSpace(char c);
std::string_view trimmed(std::string_view text);
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);
// Whether `text` starts with `lowerPrefix` when its ASCII letters are lower-cased.
bool startsWithNoCase(std::string_view text, std::string_view lowerPrefix);

} // namespace kestrim::transfer
