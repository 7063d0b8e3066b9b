#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrim::sync {

// `count` bytes from the operating system's secure random source (OpenSSL's DRBG). Throws
// std::runtime_error when the source fails: a token must never be predictable.
std::string randomBytes(std::size_t count);

// Lower-case hex of SHA-256 over `data`.
std::string sha256Hex(std::string_view data);

// HMAC-SHA-256 of `data` under `key`: 32 raw bytes.
std::string hmacSha256(std::string_view key, std::string_view data);

// RFC 4648 Base32, upper case, without padding.
std::string base32(std::string_view bytes);

// Standard Base64 alphabet with "=" padding, as the app sends vault and IV (no line breaks).
bool isStandardBase64(std::string_view text);

} // namespace kestrim::sync

namespace kestrim::sync {
// Standard Base64 with padding, no line breaks.
std::string base64(std::string_view bytes);
} // namespace kestrim::sync
