#include "transfer/crypto.h"

#include <argon2.h>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace kestrim::transfer::crypto {

namespace {

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

constexpr std::size_t kMaxChunk = 1u << 30;

CipherContext startGcm(const Key& key, std::span<const std::uint8_t> iv, bool encrypt) {
    if (iv.empty() || iv.size() > 128)
        return nullptr;
    CipherContext ctx(EVP_CIPHER_CTX_new());
    const int enc = encrypt ? 1 : 0;
    // The IV length must be declared before key and IV are set.
    if (!ctx || !EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()),
                            nullptr) <= 0 ||
        !EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data(), enc))
        return nullptr;
    return ctx;
}

bool addAad(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> aad) {
    int written = 0;
    return aad.empty() ||
           (aad.size() <= kMaxChunk && EVP_CipherUpdate(ctx, nullptr, &written, aad.data(),
                                                        static_cast<int>(aad.size())) == 1);
}

} // namespace

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe(m_bytes.data(), m_bytes.size());
        m_bytes = std::move(other.m_bytes);
    }
    return *this;
}

SecretBytes::~SecretBytes() {
    wipe(m_bytes.data(), m_bytes.size());
}

void wipe(void* data, std::size_t size) {
    if (data && size)
        OPENSSL_cleanse(data, size);
}

bool randomBytes(std::span<std::uint8_t> out) {
    return out.size() <= kMaxChunk && RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::optional<std::vector<std::uint8_t>> gcmSeal(const Key& key, std::span<const std::uint8_t> iv,
                                                 std::span<const std::uint8_t> aad,
                                                 std::span<const std::uint8_t> plaintext) {
    if (plaintext.size() > kMaxChunk)
        return std::nullopt;
    CipherContext ctx = startGcm(key, iv, true);
    if (!ctx || !addAad(ctx.get(), aad))
        return std::nullopt;
    std::vector<std::uint8_t> out(plaintext.size() + kTagSize);
    int written = 0;
    int finalWritten = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &finalWritten) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out.data() + plaintext.size()) <= 0)
        return std::nullopt;
    return out;
}

std::optional<SecretBytes> gcmOpen(const Key& key, std::span<const std::uint8_t> iv,
                                   std::span<const std::uint8_t> aad,
                                   std::span<const std::uint8_t> ciphertext,
                                   std::span<const std::uint8_t> tag) {
    if (tag.size() != kTagSize || ciphertext.size() > kMaxChunk)
        return std::nullopt;
    CipherContext ctx = startGcm(key, iv, false);
    if (!ctx || !addAad(ctx.get(), aad))
        return std::nullopt;
    SecretBytes plain(ciphertext.size());
    int written = 0;
    int finalWritten = 0;
    if (EVP_DecryptUpdate(ctx.get(), plain.data(), &written, ciphertext.data(),
                          static_cast<int>(ciphertext.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            const_cast<std::uint8_t*>(tag.data())) <= 0)
        return std::nullopt;
    // The final step compares the tag in constant time.
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &finalWritten) != 1)
        return std::nullopt;
    return plain;
}

bool scrypt(std::string_view password, std::span<const std::uint8_t> salt, std::uint64_t n,
            std::uint64_t r, std::uint64_t p, Key& out) {
    return EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), n, r, p,
                          std::uint64_t(1) << 30, out.data(), out.size()) == 1;
}

bool pbkdf2Sha256(std::string_view password, std::span<const std::uint8_t> salt,
                  std::uint32_t iterations, Key& out) {
    return iterations > 0 && iterations <= 0x7FFFFFFF && salt.size() <= kMaxChunk &&
           password.size() <= kMaxChunk &&
           PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations),
                             EVP_sha256(), static_cast<int>(out.size()), out.data()) == 1;
}

bool argon2id(std::string_view password, std::span<const std::uint8_t> salt,
              std::uint32_t memoryKiB, std::uint32_t iterations, std::uint32_t parallelism,
              std::span<std::uint8_t> out) {
    return argon2id_hash_raw(iterations, memoryKiB, parallelism, password.data(), password.size(),
                             salt.data(), salt.size(), out.data(), out.size()) == ARGON2_OK;
}

} // namespace kestrim::transfer::crypto
