/*
 * Derives 32-byte keys from passwords through OpenSSL's scrypt and PBKDF2, and reports a refused
 * parameter or failed call as false.
 */
#include "transfer/crypto.h"

#include <openssl/evp.h>

namespace kestrim::transfer::crypto {

namespace {
constexpr std::size_t kMaxChunk = 1u << 30;
} // namespace

bool scrypt(std::string_view password, std::span<const std::uint8_t> salt, std::uint64_t n,
            std::uint64_t r, std::uint64_t p, Key& out) {
    // The ceiling of 1 GiB bounds scrypt's memory, about 128 * n * r bytes: n = 32768 with r = 8
    // takes 32 MiB.
    return EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), n, r, p,
                          std::uint64_t(1) << 30, out.data(), out.size()) == 1;
}

bool pbkdf2Sha256(std::string_view password, std::span<const std::uint8_t> salt,
                  std::uint32_t iterations, Key& out) {
    // OpenSSL takes these lengths and the count as int, so each is bounded before its cast.
    return iterations > 0 && iterations <= 0x7FFFFFFF && salt.size() <= kMaxChunk &&
           password.size() <= kMaxChunk &&
           PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations),
                             EVP_sha256(), static_cast<int>(out.size()), out.data()) == 1;
}

} // namespace kestrim::transfer::crypto
