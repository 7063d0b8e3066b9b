#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The cryptographic building blocks on OpenSSL 3 and libargon2: AES-256-GCM, Argon2id, HKDF and
// SHA-256, secure random bytes and buffers that are wiped when they go.
namespace kestrim::e2e {

using Key = std::array<std::uint8_t, 32>;
inline constexpr std::size_t kTagSize = 16;

// A byte buffer that is wiped when it goes away.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size)
        : m_bytes(size) {}
    explicit SecretBytes(std::vector<std::uint8_t> bytes)
        : m_bytes(std::move(bytes)) {}
    SecretBytes(SecretBytes&&) noexcept = default;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();

    std::uint8_t* data() { return m_bytes.data(); }
    const std::uint8_t* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size()};
    }
    std::span<const std::uint8_t> span() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

void wipe(void* data, std::size_t size);

bool randomBytes(std::span<std::uint8_t> out);

// AES-256-GCM, 128-bit tag. Any non-empty IV length (declared before the key is set).
// Encrypt returns ciphertext followed by the tag.
std::optional<std::vector<std::uint8_t>> gcmSeal(const Key& key, std::span<const std::uint8_t> iv,
                                                 std::span<const std::uint8_t> aad,
                                                 std::span<const std::uint8_t> plaintext);
// nullopt when the tag does not match or the input is malformed.
std::optional<SecretBytes> gcmOpen(const Key& key, std::span<const std::uint8_t> iv,
                                   std::span<const std::uint8_t> aad,
                                   std::span<const std::uint8_t> ciphertext,
                                   std::span<const std::uint8_t> tag);

// Argon2id, version 1.3, with an output of out.size() bytes.
bool argon2id(std::string_view password, std::span<const std::uint8_t> salt,
              std::uint32_t memoryKiB, std::uint32_t iterations, std::uint32_t parallelism,
              std::span<std::uint8_t> out);

// HKDF (RFC 5869) with SHA-256, without a salt (HKDF then uses a zero block), over `key` with
// the context `info`, filling `out` (at most 255 * 32 bytes).
bool hkdfSha256(std::span<const std::uint8_t> key, std::string_view info,
                std::span<std::uint8_t> out);

// SHA-256 of `data`.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

// Whether two buffers hold the same bytes, in time that depends on their length only.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

} // namespace kestrim::e2e
