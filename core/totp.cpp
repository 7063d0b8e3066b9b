#include "core/totp.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace kestrim {

namespace {

enum class Hash { Sha1, Sha256, Sha512 };

Hash hashFor(std::string_view algorithm) {
    std::string upper(algorithm);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : char(c); });
    if (upper == "SHA256")
        return Hash::Sha256;
    if (upper == "SHA512")
        return Hash::Sha512;
    return Hash::Sha1;
}

// HMAC contexts with their digest already fetched and set, one per hash, made once.
// Each computation works on a duplicate, so no key outlives its call.
class MacTemplates {
public:
    MacTemplates() {
        m_mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
        if (!m_mac)
            throw std::runtime_error("HMAC is not available");
        m_contexts[0] = make("SHA1");
        m_contexts[1] = make("SHA256");
        m_contexts[2] = make("SHA512");
    }
    ~MacTemplates() {
        for (auto* ctx : m_contexts)
            EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(m_mac);
    }
    MacTemplates(const MacTemplates&) = delete;
    MacTemplates& operator=(const MacTemplates&) = delete;

    const EVP_MAC_CTX* get(Hash hash) const { return m_contexts[static_cast<int>(hash)]; }

private:
    EVP_MAC_CTX* make(const char* digest) {
        EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(m_mac);
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
            OSSL_PARAM_construct_end()};
        if (!ctx || !EVP_MAC_CTX_set_params(ctx, params))
            throw std::runtime_error("HMAC digest is not available");
        return ctx;
    }

    EVP_MAC* m_mac = nullptr;
    std::array<EVP_MAC_CTX*, 3> m_contexts{};
};

const MacTemplates& macTemplates() {
    static const MacTemplates templates;
    return templates;
}

struct MacContext {
    explicit MacContext(const EVP_MAC_CTX* from) : ctx(EVP_MAC_CTX_dup(from)) {}
    ~MacContext() { EVP_MAC_CTX_free(ctx); }
    EVP_MAC_CTX* ctx;
};

// Returns the MAC length, 0 on failure.
std::size_t hmac(Hash hash, const std::vector<std::uint8_t>& key, const std::uint8_t* message,
                 std::size_t messageSize, std::uint8_t* out, std::size_t outSize) {
    MacContext mac(macTemplates().get(hash));
    if (!mac.ctx)
        return 0;
    // A null key would mean "keep the previous key"; an empty key is a valid HMAC key.
    static const std::uint8_t noKey = 0;
    std::size_t length = 0;
    if (!EVP_MAC_init(mac.ctx, key.empty() ? &noKey : key.data(), key.size(), nullptr) ||
        !EVP_MAC_update(mac.ctx, message, messageSize) ||
        !EVP_MAC_final(mac.ctx, out, &length, outSize))
        return 0;
    return length;
}

std::string codeFromValue(std::uint32_t value, std::int64_t digits) {
    const std::uint32_t modulus = digits == 8 ? 100000000u : digits == 7 ? 10000000u : 1000000u;
    std::string code = std::to_string(value % modulus);
    const auto width = static_cast<std::size_t>(std::clamp<std::int64_t>(digits, 0, kMaxCodeWidth));
    if (code.size() < width)
        code.insert(0, width - code.size(), '0');
    return code;
}

bool isBase32Noise(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '=';
}

struct EntryParameters {
    std::string secret;
    std::string algorithm;
    std::int64_t period;
    std::int64_t digits;
};

std::optional<EntryParameters> readParameters(const TokenEntry& entry) {
    auto secret = memberString(entry, member::secret);
    auto algorithm = memberString(entry, member::algorithm);
    if (!secret || !algorithm)
        return std::nullopt;
    return EntryParameters{std::move(*secret), std::move(*algorithm),
                           memberInteger(entry, member::period, kDefaultPeriod),
                           memberInteger(entry, member::digits, kDefaultDigits)};
}

std::string generateAt(const TokenEntry& entry, std::int64_t nowMillis, std::int64_t stepsAhead) {
    auto p = readParameters(entry);
    if (!p || p->period < 1)
        return std::string(kFailedCode);
    std::int64_t offset = 0;
    std::int64_t time = 0;
    if (__builtin_mul_overflow(p->period, 1000 * stepsAhead, &offset) ||
        __builtin_add_overflow(nowMillis, offset, &time))
        return std::string(kFailedCode);
    return computeTOTP(p->secret, time, p->period, p->digits, p->algorithm)
        .value_or(std::string(kFailedCode));
}

} // namespace

std::int64_t currentTimeMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::vector<std::uint8_t> base32Decode(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 5 / 8);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (isBase32Noise(c))
            continue;
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a';
        else if (c >= '2' && c <= '7')
            value = c - '2' + 26;
        else
            continue;
        buffer = ((buffer << 5) | static_cast<std::uint32_t>(value)) & 0xFFF;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
    }
    return bytes;
}

std::optional<std::string> computeTOTP(std::string_view secret, std::int64_t timeMillis,
                                       std::int64_t period, std::int64_t digits,
                                       std::string_view algorithm) {
    if (period < 1)
        return std::nullopt;
    std::vector<std::uint8_t> key = base32Decode(secret);
    const std::int64_t counter = (timeMillis / 1000) / period;
    std::array<std::uint8_t, 8> message{};
    auto bitsOfCounter = static_cast<std::uint64_t>(counter); // two's complement when negative
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bitsOfCounter & 0xFF);
        bitsOfCounter >>= 8;
    }
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
    const std::size_t length =
        hmac(hashFor(algorithm), key, message.data(), message.size(), mac.data(), mac.size());
    OPENSSL_cleanse(key.data(), key.size());
    if (length < 20)
        return std::nullopt;
    const std::size_t offset = mac[length - 1] & 0x0F;
    const std::uint32_t value = (std::uint32_t(mac[offset] & 0x7F) << 24) |
                                (std::uint32_t(mac[offset + 1]) << 16) |
                                (std::uint32_t(mac[offset + 2]) << 8) | std::uint32_t(mac[offset + 3]);
    OPENSSL_cleanse(mac.data(), mac.size());
    return codeFromValue(value, digits);
}

std::string generateTOTP(const TokenEntry& entry) { return generateTOTP(entry, currentTimeMillis()); }

std::string generateTOTP(const TokenEntry& entry, std::int64_t nowMillis) {
    return generateAt(entry, nowMillis, 0);
}

std::string generateNextTOTP(const TokenEntry& entry) {
    return generateNextTOTP(entry, currentTimeMillis());
}

std::string generateNextTOTP(const TokenEntry& entry, std::int64_t nowMillis) {
    return generateAt(entry, nowMillis, 1);
}

std::int64_t timeLeft(const TokenEntry& entry) { return timeLeft(entry, currentTimeMillis()); }

std::int64_t timeLeft(const TokenEntry& entry, std::int64_t nowMillis) {
    const std::int64_t period = memberInteger(entry, member::period, kDefaultPeriod);
    if (period < 1)
        return 1;
    std::int64_t remainder = (nowMillis / 1000) % period;
    if (remainder < 0)
        remainder += period;
    return period - remainder;
}

std::string fmt(std::string_view code) {
    if (code.size() < 6)
        return std::string(code);
    const std::size_t half = code.size() / 2;
    std::string out;
    out.reserve(code.size() + 1);
    out.append(code.substr(0, half)).push_back(' ');
    out.append(code.substr(half));
    return out;
}

} // namespace kestrim
