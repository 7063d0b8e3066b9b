#pragma once

#include "core/token_entry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrim {

// Shown (and copied) in place of a code whose computation failed.
inline constexpr std::string_view kFailedCode = "------";

// Padding never makes a code longer than this, whatever "digits" a stored entry claims.
inline constexpr std::int64_t kMaxCodeWidth = 16;

// Wall-clock time in whole milliseconds since the Unix epoch (UTC).
std::int64_t currentTimeMillis();

// RFC 4648 base32. White space and '=' are dropped, letters upper-cased, any other character
// outside the alphabet skipped; leftover bits (fewer than 8) are discarded.
std::vector<std::uint8_t> base32Decode(std::string_view text);

// The TOTP code of the time step containing timeMillis, or nullopt for a period below 1.
// The algorithm is matched case-insensitively: "SHA256", "SHA512", anything else is SHA-1.
// digits 8 and 7 use their own modulus, every other value 10^6; the code is left-padded with
// zeros to `digits` characters (at most kMaxCodeWidth) and never cut.
std::optional<std::string> computeTOTP(std::string_view secret, std::int64_t timeMillis,
                                       std::int64_t period, std::int64_t digits,
                                       std::string_view algorithm);

// The entry's code for the current (or given) time, kFailedCode when none can be made:
// a secret or algorithm that is not a string, or a period below 1.
std::string generateTOTP(const TokenEntry& entry);
std::string generateTOTP(const TokenEntry& entry, std::int64_t nowMillis);

// The code of the following time step: generateTOTP at now + period.
std::string generateNextTOTP(const TokenEntry& entry);
std::string generateNextTOTP(const TokenEntry& entry, std::int64_t nowMillis);

// Whole seconds until the current code changes, from 1 to period. An entry whose period is
// below 1 has no codes (see generateTOTP); it reports 1 so that a countdown can still be drawn.
std::int64_t timeLeft(const TokenEntry& entry);
std::int64_t timeLeft(const TokenEntry& entry, std::int64_t nowMillis);

// Display form: codes of 6 or more characters are split in half (rounded down) with one space,
// "123456" -> "123 456", "1234567" -> "123 4567"; shorter codes are returned unchanged.
std::string fmt(std::string_view code);

} // namespace kestrim
