// computeTOTP beside liboath and beside raw OpenSSL HMAC of the same key and message.
#include "core/totp.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cstring>
#include <liboath/oath.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

// One row gives the four benchmarks the same key and hash: algorithm goes to computeTOTP, oathFlag
// to liboath and digestName to OpenSSL, so a row must name the same hash in all three.
struct Case {
    const char* base32;
    const char* algorithm;
    const char* digestName;
    int oathFlag;
};

// Each benchmark's range argument indexes this table, so a new row is measured only once the
// DenseRange calls at the end reach it.
const Case kCases[] = {
    {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "SHA1", "SHA1", 0},
    {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====", "SHA256", "SHA256",
     OATH_TOTP_HMAC_SHA256},
    {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3"
     "TQOJQGEZDGNA=",
     "SHA512", "SHA512", OATH_TOTP_HMAC_SHA512},
};

// In milliseconds, as computeTOTP takes it; liboath gets it divided by 1000.
constexpr std::int64_t kTimeMillis = 1'700'000'000'000;

// The HMAC input of a TOTP code: the number of 30-second steps, big-endian in eight bytes.
// 1,700,000,000 s / 30 gives 56,666,666, or 00 00 00 00 03 60 AA 2A.
std::array<std::uint8_t, 8> counterMessage() {
    std::array<std::uint8_t, 8> message{};
    std::uint64_t counter = kTimeMillis / 1000 / 30;
    for (int i = 7; i >= 0; --i, counter >>= 8)
        message[std::size_t(i)] = std::uint8_t(counter);
    return message;
}

void BM_computeTOTP(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    // The key goes in as Base32 text, so its decoding is part of each timed call; the other
    // benchmarks decode before their loops.
    for (auto _ : state)
        benchmark::DoNotOptimize(kestrim::computeTOTP(c.base32, kTimeMillis, 30, 6, c.algorithm));
    state.SetLabel(c.algorithm);
}

void BM_liboath(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    oath_init();
    const auto key = kestrim::base32Decode(c.base32);
    char otp[16];
    for (auto _ : state) {
        // Start offset 0 and six digits; the buffer has room for them and the terminating null.
        oath_totp_generate2(reinterpret_cast<const char*>(key.data()), key.size(),
                            kTimeMillis / 1000, 30, 0, 6, c.oathFlag, otp);
        benchmark::DoNotOptimize(otp);
    }
    state.SetLabel(c.algorithm);
}

// One-shot HMAC(): fetches the algorithms on every call.
void BM_opensslOneShotHmac(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    const auto key = kestrim::base32Decode(c.base32);
    const auto message = counterMessage();
    const EVP_MD* md = EVP_get_digestbyname(c.digestName);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        HMAC(md, key.data(), int(key.size()), message.data(), message.size(), mac, &length);
        benchmark::DoNotOptimize(mac);
    }
    state.SetLabel(c.algorithm);
}

// The floor: a context keyed once, only update and final per iteration.
void BM_opensslPrekeyedMac(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    const auto key = kestrim::base32Decode(c.base32);
    const auto message = counterMessage();
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // Length 0 lets OpenSSL measure the digest name itself; the end marker must close the array.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(c.digestName), 0),
        OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx, key.data(), key.size(), params);
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    for (auto _ : state) {
        // A null key restarts the context with the key already set. Without this, update would
        // follow a finished MAC.
        EVP_MAC_init(ctx, nullptr, 0, nullptr);
        EVP_MAC_update(ctx, message.data(), message.size());
        EVP_MAC_final(ctx, out, &length, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    state.SetLabel(c.algorithm);
}

} // namespace

BENCHMARK(BM_computeTOTP)->DenseRange(0, 2);
BENCHMARK(BM_liboath)->DenseRange(0, 2);
BENCHMARK(BM_opensslOneShotHmac)->DenseRange(0, 2);
BENCHMARK(BM_opensslPrekeyedMac)->DenseRange(0, 2);
BENCHMARK_MAIN();
