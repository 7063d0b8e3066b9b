/*
 * Computes time-based one-time codes for account entries. The generate functions lead to
 * generateAt, which reads the entry's parameters, shifts the time by whole periods and calls
 * computeTOTP. That decodes the Base32 secret, turns the time into a step counter, takes its HMAC
 * and cuts the result down to decimal digits. Parameters that cannot be used end in kFailedCode.
 * No state is shared, and the overloads without a time read the system clock.
 */
#include "core/totp.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

// The SHA one-shot functions are marked deprecated in OpenSSL 3 but remain supported.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace kestrim {

namespace {

enum class Hash { Sha1, Sha256, Sha512 };

// a * b and a + b into `out`; false (and `out` untouched) when the result does not fit. The
// compiler's checked arithmetic where there is one (GCC, Clang), else the same test by hand.
bool multiplyFits(std::int64_t a, std::int64_t b, std::int64_t& out) {
#if defined(__GNUC__) || defined(__clang__)
    // The builtin stores the wrapped product even on overflow, so a local takes it and `out` stays
    // untouched.
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return false;
    out = product;
    return true;
#else
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // Each sign combination compares against a limit divided by one operand, so the product is
    // never formed before it is known to fit. The a != 0 test keeps the last case from dividing by
    // zero.
    const bool overflows = a > 0 ? (b > 0 ? a > max / b : b < min / a)
                                 : (b > 0 ? a < min / b : (a != 0 && b < max / a));
    if (overflows)
        return false;
    out = a * b;
    return true;
#endif
}

bool addFits(std::int64_t a, std::int64_t b, std::int64_t& out) {
#if defined(__GNUC__) || defined(__clang__)
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return false;
    out = sum;
    return true;
#else
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // The limit is moved by b instead of adding first: with b = 1 only a = max is refused.
    if ((b > 0 && a > max - b) || (b < 0 && a < min - b))
        return false;
    out = a + b;
    return true;
#endif
}

// Only `text` is folded, and only its ASCII letters, so `upper` must already be in capitals. The
// size test comes first because std::equal reads as many characters from `upper` as `text` has.
bool equalsUpperCased(std::string_view text, std::string_view upper) {
    return text.size() == upper.size() &&
           std::equal(text.begin(), text.end(), upper.begin(), [](char c, char u) {
               return (c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) == u;
           });
}

Hash hashFor(std::string_view algorithm) {
    if (equalsUpperCased(algorithm, "SHA256"))
        return Hash::Sha256;
    if (equalsUpperCased(algorithm, "SHA512"))
        return Hash::Sha512;
    // Everything else ends here, including the empty text of an entry without an algorithm.
    return Hash::Sha1;
}

// The one-shot SHA functions run the same assembly as the EVP interface but without its
// per-initialisation allocation, which dominated the cost of a code.
template <typename Ctx, int (*Init)(Ctx*), int (*Update)(Ctx*, const void*, std::size_t),
          int (*Final)(unsigned char*, Ctx*), std::size_t BlockSize, std::size_t MacSize>
struct ShaHash {
    using Context = Ctx;
    // HMAC fits its key to this size, while macSize is the length of the digest.
    static constexpr std::size_t blockSize = BlockSize;
    static constexpr std::size_t macSize = MacSize;
    static void init(Ctx* c) { Init(c); }
    static void update(Ctx* c, const void* data, std::size_t size) { Update(c, data, size); }
    static void final(unsigned char* out, Ctx* c) { Final(out, c); }
};
using Sha1 = ShaHash<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final, 64, 20>;
using Sha256 = ShaHash<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final, 64, 32>;
using Sha512 = ShaHash<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final, 128, 64>;

// HMAC (RFC 2104): H((K ^ opad) || H((K ^ ipad) || message)). Key material and hash state are
// wiped before returning. Returns the MAC length.
template <typename H>
std::size_t hmacWith(const std::vector<std::uint8_t>& key, const std::uint8_t* message,
                     std::size_t messageSize, std::uint8_t* out) {
    typename H::Context ctx;
    std::array<std::uint8_t, H::blockSize> pad{};
    std::array<std::uint8_t, H::macSize> inner{};
    // A key longer than a block is replaced by its digest, a shorter one is copied, and the zeros
    // already in `pad` fill the rest. With SHA-1 a 65-byte key becomes 20 digest bytes and 44
    // zeros, while a 64-byte key is used as it is.
    if (key.size() > H::blockSize) {
        H::init(&ctx);
        H::update(&ctx, key.data(), key.size());
        H::final(pad.data(), &ctx);
    } else if (!key.empty()) {
        std::copy(key.begin(), key.end(), pad.begin());
    }
    for (auto& b : pad)
        b ^= 0x36;
    H::init(&ctx);
    H::update(&ctx, pad.data(), pad.size());
    H::update(&ctx, message, messageSize);
    H::final(inner.data(), &ctx);
    // Removes the inner pad and applies the outer one in a single pass: a zero key byte, now 0x36,
    // becomes 0x5c.
    for (auto& b : pad)
        b ^= 0x36 ^ 0x5c;
    H::init(&ctx);
    H::update(&ctx, pad.data(), pad.size());
    H::update(&ctx, inner.data(), inner.size());
    H::final(out, &ctx);
    OPENSSL_cleanse(pad.data(), pad.size());
    OPENSSL_cleanse(inner.data(), inner.size());
    OPENSSL_cleanse(&ctx, sizeof ctx);
    return H::macSize;
}

// `out` must have room for the longest MAC, the 64 bytes of SHA-512.
std::size_t hmac(Hash hash, const std::vector<std::uint8_t>& key, const std::uint8_t* message,
                 std::size_t messageSize, std::uint8_t* out) {
    switch (hash) {
    case Hash::Sha256:
        return hmacWith<Sha256>(key, message, messageSize, out);
    case Hash::Sha512:
        return hmacWith<Sha512>(key, message, messageSize, out);
    case Hash::Sha1:
        break;
    }
    return hmacWith<Sha1>(key, message, messageSize, out);
}

std::string codeFromValue(std::uint32_t value, std::int64_t digits) {
    // Lengths other than 7 and 8 take the six-digit modulus. The value 1234567890 gives 567890 for
    // 6 digits and 34567890 for 8.
    const std::uint32_t modulus = digits == 8 ? 100000000u : digits == 7 ? 10000000u : 1000000u;
    std::string code = std::to_string(value % modulus);
    const auto width = static_cast<std::size_t>(std::clamp<std::int64_t>(digits, 0, kMaxCodeWidth));
    // Restores the leading zeros lost in the number: 1000042 with 6 digits leaves 42, which
    // becomes "000042".
    if (code.size() < width)
        code.insert(0, width - code.size(), '0');
    return code;
}

bool isBase32Noise(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '=';
}

// The secret is still Base32 text here, and the period and digits have not been checked for range.
struct EntryParameters {
    std::string secret;
    std::string algorithm;
    std::int64_t period;
    std::int64_t digits;
};

std::optional<EntryParameters> readParameters(const TokenEntry& entry) {
    auto secret = memberString(entry, member::secret);
    auto algorithm = memberString(entry, member::algorithm);
    // A secret or algorithm that is not a string stops the code, but an absent one is read as
    // empty and goes on. An unreadable period or digit count falls back to its default instead.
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
    // The period comes from the entry and can be huge, so both steps are checked. 1000 *
    // stepsAhead is not, as callers pass only 0 or 1. One step ahead with a period of 30 adds
    // 30000 ms.
    if (!multiplyFits(p->period, 1000 * stepsAhead, offset) || !addFits(nowMillis, offset, time))
        return std::string(kFailedCode);
    return computeTOTP(p->secret, time, p->period, p->digits, p->algorithm)
        .value_or(std::string(kFailedCode));
}

} // namespace

// Uses the wall clock because the step counter is measured from the Unix epoch, so a wrong system
// time gives wrong codes.
std::int64_t currentTimeMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::vector<std::uint8_t> base32Decode(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    // Each character adds at most five bits, so this capacity is enough. The vector never
    // reallocates, which would leave key bytes in a freed buffer that the wipe in computeTOTP does
    // not reach.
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
        // At most 7 bits are pending before a character adds 5, so 12 bits hold all that is still
        // needed.
        buffer = ((buffer << 5) | static_cast<std::uint32_t>(value)) & 0xFFF;
        bits += 5;
        // "ME" has the values 12 and 4, giving 388 in 10 bits; shifted right by 2 this yields the
        // byte 97. Leftover bits at the end of the text are dropped.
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
    // At 59000 ms with a period of 30 this is 59 / 30 = 1. The check above keeps the divisor from
    // being zero.
    const std::int64_t counter = (timeMillis / 1000) / period;
    std::array<std::uint8_t, 8> message{};
    auto bitsOfCounter = static_cast<std::uint64_t>(counter); // two's complement when negative
    // Writes the counter with its highest byte first, as HOTP requires: 300 puts 0x2C in
    // message[7] and 0x01 in message[6].
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bitsOfCounter & 0xFF);
        bitsOfCounter >>= 8;
    }
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
    const std::size_t length =
        hmac(hashFor(algorithm), key, message.data(), message.size(), mac.data());
    OPENSSL_cleanse(key.data(), key.size());
    // The offset below is at most 15 and four bytes are read from it, so the last index is 18 and
    // 20 bytes suffice.
    if (length < 20)
        return std::nullopt;
    const std::size_t offset = mac[length - 1] & 0x0F;
    // The low four bits of the last byte choose where to read: 0x5A selects bytes 10 to 13.
    // Clearing the top bit keeps the value below 2^31.
    const std::uint32_t value =
        (std::uint32_t(mac[offset] & 0x7F) << 24) | (std::uint32_t(mac[offset + 1]) << 16) |
        (std::uint32_t(mac[offset + 2]) << 8) | std::uint32_t(mac[offset + 3]);
    OPENSSL_cleanse(mac.data(), mac.size());
    return codeFromValue(value, digits);
}

std::string generateTOTP(const TokenEntry& entry) {
    return generateTOTP(entry, currentTimeMillis());
}

// Pass the same nowMillis here and to timeLeft to keep code and countdown in one step; separate
// clock readings can fall on either side of a change.
std::string generateTOTP(const TokenEntry& entry, std::int64_t nowMillis) {
    return generateAt(entry, nowMillis, 0);
}

std::string generateNextTOTP(const TokenEntry& entry) {
    return generateNextTOTP(entry, currentTimeMillis());
}

std::string generateNextTOTP(const TokenEntry& entry, std::int64_t nowMillis) {
    // One full period later always lies in the following step: with a period of 30, 59 s becomes
    // 89 s and the counter goes from 1 to 2.
    return generateAt(entry, nowMillis, 1);
}

std::int64_t timeLeft(const TokenEntry& entry) {
    return timeLeft(entry, currentTimeMillis());
}

std::int64_t timeLeft(const TokenEntry& entry, std::int64_t nowMillis) {
    const std::int64_t period = memberInteger(entry, member::period, kDefaultPeriod);
    // Avoids a remainder by zero, and the result is at least 1 on every path.
    if (period < 1)
        return 1;
    std::int64_t remainder = (nowMillis / 1000) % period;
    // Times before the epoch leave a negative remainder: -1 s with a period of 30 becomes 29, so 1
    // second is left.
    if (remainder < 0)
        remainder += period;
    // On a boundary the whole period is left: 60 s gives 30, and 59 s gives 1.
    return period - remainder;
}

std::string fmt(std::string_view code) {
    if (code.size() < 6)
        return std::string(code);
    // An odd length puts the extra digit in the second group: "1234567" becomes "123 4567".
    const std::size_t half = code.size() / 2;
    std::string out;
    out.reserve(code.size() + 1);
    out.append(code.substr(0, half)).push_back(' ');
    out.append(code.substr(half));
    return out;
}

} // namespace kestrim
