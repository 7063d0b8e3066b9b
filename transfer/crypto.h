#pragma once

#include "e2e/primitives.h"

#include <cstdint>
#include <span>
#include <string_view>

// The cryptographic steps of the import and backup formats: the shared primitives, and the two
// key derivations only other apps' files use.
namespace kestrim::transfer::crypto {

using e2e::argon2id;
using e2e::gcmOpen;
using e2e::gcmSeal;
using e2e::Key;
using e2e::kTagSize;
using e2e::randomBytes;
using e2e::SecretBytes;
using e2e::wipe;

// scrypt (RFC 7914) with a 32-byte output; false for parameters OpenSSL refuses.
bool scrypt(std::string_view password, std::span<const std::uint8_t> salt, std::uint64_t n,
            std::uint64_t r, std::uint64_t p, Key& out);

// PBKDF2-HMAC-SHA256 with a 32-byte output.
bool pbkdf2Sha256(std::string_view password, std::span<const std::uint8_t> salt,
                  std::uint32_t iterations, Key& out);

} // namespace kestrim::transfer::crypto
