/*
 * Wraps OpenSSL and libargon2 calls behind spans and reports most failures as false or an empty
 * optional; only hashing throws. Sealing and opening follow the same path: set up a context with
 * key and IV, feed the additional data, run the text through, then finish with the tag. That order
 * is fixed by GCM. Lengths are checked before they are narrowed to the int that OpenSSL takes, and
 * decrypted text lives in a buffer that wipes itself.
 */
#include "e2e/primitives.h"

#include <argon2.h>
#include <memory>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace kestrim::e2e {

namespace {

// Lets the early returns below release the context, which also clears the key material it holds.
struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// 2^30 bytes, below the largest 32-bit int (2^31 - 1), so the casts to int below can't turn
// negative.
constexpr std::size_t kMaxChunk = 1u << 30;

// Returns null for an IV outside 1 to 128 bytes or when OpenSSL fails. GCM assumes 12 bytes unless
// told otherwise, so without the length call a 16-byte IV would be used only in part.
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
    // A null output buffer marks the bytes as authenticated but not encrypted. This must come
    // after startGcm and before any text; empty data needs no call.
    return aad.empty() ||
           (aad.size() <= kMaxChunk && EVP_CipherUpdate(ctx, nullptr, &written, aad.data(),
                                                        static_cast<int>(aad.size())) == 1);
}

} // namespace

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    // The old bytes are wiped before the vector lets go of their memory. Without the self check,
    // assigning a buffer to itself would erase its contents.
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
    // An empty vector may hand over a null pointer, hence the check. OPENSSL_cleanse is used
    // because a plain memset on memory about to be freed may be optimised away.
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
    // GCM ciphertext is as long as the plaintext, so 100 bytes give 116, with the tag starting at
    // index 100. The tag can be fetched only after the final step.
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
    // Decrypted bytes land here before the tag has been checked, so they must not leave the
    // function until the final step succeeds. On a mismatch the buffer's destructor wipes them.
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

bool argon2id(std::string_view password, std::span<const std::uint8_t> salt,
              std::uint32_t memoryKiB, std::uint32_t iterations, std::uint32_t parallelism,
              std::span<std::uint8_t> out) {
    // libargon2 takes the passes first and the memory second, the reverse of this function's
    // order. All three costs are 32-bit integers, so a swap would compile unnoticed.
    return argon2id_hash_raw(iterations, memoryKiB, parallelism, password.data(), password.size(),
                             salt.data(), salt.size(), out.data(), out.size()) == ARGON2_OK;
}

bool hkdfSha256(std::span<const std::uint8_t> key, std::string_view info,
                std::span<std::uint8_t> out) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf)
        return false;
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so this one can go right away.
    EVP_KDF_free(kdf);
    if (!ctx)
        return false;
    char digest[] = "SHA256";
    // These entries store pointers, not copies, so digest, key and info must stay alive until the
    // derive call. A size of 0 for the digest name means its length is taken from the terminating
    // null.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()),
                                          key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                          info.size()),
        OSSL_PARAM_construct_end(),
    };
    const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
    return ok;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both buffers.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace kestrim::e2e
