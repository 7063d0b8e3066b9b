// Encrypting and decrypting a 1 MB vault document into and from its two Base64 fields, beside
// raw EVP AES-256-GCM followed by OpenSSL's own Base64 on the same bytes.
#include "cloud/vault_cipher.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <string>

namespace {

// Built once and kept, so that the benchmarks all work on the same bytes.
const std::string& document() {
    static const std::string text = [] {
        std::string out = "[";
        // Whole entries are added until the text reaches 1,000,000 bytes, so it overshoots by less
        // than one entry. The names hold multi-byte UTF-8 characters.
        while (out.size() < 1'000'000)
            out += R"({"name":"Service – Zürich","username":"someone@example.com","issuer":)"
                   R"("example.com","secret":"JBSWY3DPEHPK3PXP","algorithm":"SHA1","digits":"6",)"
                   R"("period":"30"},)";
        // Replaces the comma after the last entry, which JSON does not allow before the closing
        // bracket.
        out.back() = ']';
        return out;
    }();
    return text;
}

void BM_encryptVault(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(kestrim::encryptVault("password", document()));
    // Plaintext bytes are counted here and in the other benchmarks, not the longer Base64 text, so
    // the throughputs compare directly.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(document().size()));
}

void BM_decryptVault(benchmark::State& state) {
    // Encrypted once outside the loop, so that only decryption is timed.
    const auto encrypted = kestrim::encryptVault("password", document());
    for (auto _ : state)
        benchmark::DoNotOptimize(kestrim::decryptVault("password", encrypted.vault, encrypted.iv));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(document().size()));
}

// The baseline for the vault functions. Key, IV and cipher are set up once per object, outside the
// timed loops; each call still pays for its own context and buffers.
struct Raw {
    unsigned char key[32];
    unsigned char iv[16];
    const EVP_CIPHER* cipher = EVP_aes_256_gcm();
    Raw() {
        // The 8 is the length of "password" without its terminator. The 32-byte digest fills the
        // key exactly.
        SHA256(reinterpret_cast<const unsigned char*>("password"), 8, key);
        RAND_bytes(iv, sizeof iv);
    }
    std::string sealBase64(const std::string& plain) const {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // GCM ciphertext is as long as the plaintext; the extra 16 bytes hold the tag behind it,
        // the layout openBase64() expects.
        std::string sealed(plain.size() + 16, '\0');
        auto* out = reinterpret_cast<unsigned char*>(sealed.data());
        int n = 0, m = 0;
        EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
        // GCM assumes a 12-byte IV, so the length has to change after the cipher is chosen and
        // before the IV is supplied. That is why the initialisation takes two calls.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr);
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, iv);
        EVP_EncryptUpdate(ctx, out, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                          int(plain.size()));
        EVP_EncryptFinal_ex(ctx, out + n, &m);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out + n + m);
        EVP_CIPHER_CTX_free(ctx);
        // Every 3 bytes, rounded up, become 4 characters, and EVP_EncodeBlock adds a NUL: 17
        // sealed bytes need 6 * 4 + 1 = 25. The resize to the returned 24 drops the NUL.
        std::string b64((sealed.size() + 2) / 3 * 4 + 1, '\0');
        b64.resize(std::size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), out,
                                               int(sealed.size()))));
        return b64;
    }
    std::string openBase64(const std::string& b64) const {
        std::string sealed(b64.size() / 4 * 3, '\0');
        int len =
            EVP_DecodeBlock(reinterpret_cast<unsigned char*>(sealed.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()), int(b64.size()));
        // For 17 bytes the text has 24 characters and EVP_DecodeBlock returns 18. Character 23 is
        // '=', so len drops to 17; character 22 is not, so the loop stops. sealed must keep its
        // full size until then, as the index is derived from it.
        while (len > 0 && b64[b64.size() - 1 - (sealed.size() - std::size_t(len))] == '=')
            --len; // strip the padding bytes EVP_DecodeBlock leaves in
        sealed.resize(std::size_t(len));
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // The last 16 bytes are the tag, so the input must hold at least that many: the
        // subtraction is unsigned.
        std::string plain(sealed.size() - 16, '\0');
        int n = 0, m = 0;
        EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr);
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, iv);
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n,
                          reinterpret_cast<const unsigned char*>(sealed.data()), int(plain.size()));
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + plain.size());
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n, &m);
        EVP_CIPHER_CTX_free(ctx);
        return plain;
    }
};

void BM_rawGcmBase64Encrypt(benchmark::State& state) {
    const Raw raw;
    for (auto _ : state)
        benchmark::DoNotOptimize(raw.sealBase64(document()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(document().size()));
}

void BM_rawGcmBase64Decrypt(benchmark::State& state) {
    const Raw raw;
    const std::string b64 = raw.sealBase64(document());
    for (auto _ : state)
        benchmark::DoNotOptimize(raw.openBase64(b64));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(document().size()));
}

} // namespace

// Each vault function is registered next to its raw counterpart, so the pairs stand together in
// the report.
BENCHMARK(BM_encryptVault)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rawGcmBase64Encrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decryptVault)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rawGcmBase64Decrypt)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
