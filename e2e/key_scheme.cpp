/*
 * Derives keys from a password and uses them to guard a random vault key, which in turn seals the
 * vault document. A password is stretched and split into a proof and a wrap key; the wrap key
 * opens the wrapped vault key, and that one opens the vault. Bad parameters and failing crypto
 * throw while keys are made or data is sealed, whereas data that can't be opened comes back as an
 * empty optional. The functions share no state, so salts, nonces and IVs must be kept by the
 * caller or travel with the data.
 */
#include "e2e/key_scheme.h"

#include "core/hex_digit.h"

#include <algorithm>

namespace kestrim::e2e {

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

std::string kdfProblem(const KdfParams& params) {
    if (params.iterations < 1 || params.iterations > 100)
        return "Argon2 iterations must be between 1 and 100";
    if (params.parallelism < 1 || params.parallelism > 64)
        return "Argon2 parallelism must be between 1 and 64";
    // Runs after the lane check, so the product is at most 8 * 64 = 512 and can't overflow. Four
    // lanes, for example, need 32 KiB.
    if (params.memoryKib < 8 * params.parallelism)
        return "Argon2 memory must be at least 8 KiB per lane";
    if (params.memoryKib > 4u * 1024 * 1024)
        return "Argon2 memory must be at most 4 GiB";
    return {};
}

bool costsAtLeast(const KdfParams& params, const KdfParams& floor) {
    // Both costs must reach the floor, as one doesn't make up for the other: 128 MiB with 2 passes
    // fails a floor of 64 MiB with 3. Parallelism isn't compared.
    return params.memoryKib >= floor.memoryKib && params.iterations >= floor.iterations;
}

DerivedKeys::~DerivedKeys() {
    wipe(proof.data(), proof.size());
    wipe(wrapKey.data(), wrapKey.size());
}

Key stretch(std::string_view password, std::span<const std::uint8_t> salt,
            const KdfParams& params) {
    if (salt.size() != kSaltBytes)
        throw KeySchemeError("the salt must be 16 bytes");
    if (const auto problem = kdfProblem(params); !problem.empty())
        throw KeySchemeError(problem);
    Key stretched{};
    if (!argon2id(password, salt, params.memoryKib, params.iterations, params.parallelism,
                  stretched))
        throw KeySchemeError("Argon2id failed");
    // Key is a plain array that doesn't wipe itself, so the caller has to wipe this result.
    return stretched;
}

DerivedKeys splitKeys(const Key& stretched) {
    DerivedKeys keys;
    // The differing info strings make the two outputs independent, so showing the proof doesn't
    // give away the wrap key.
    if (!hkdfSha256(stretched, kProofInfo, keys.proof) ||
        !hkdfSha256(stretched, kWrapInfo, keys.wrapKey))
        throw KeySchemeError("HKDF failed");
    return keys;
}

DerivedKeys deriveKeys(std::string_view password, std::span<const std::uint8_t> salt,
                       const KdfParams& params) {
    Key stretched = stretch(password, salt, params);
    DerivedKeys keys = splitKeys(stretched);
    wipe(stretched.data(), stretched.size());
    return keys;
}

std::string proofHashHex(std::span<const std::uint8_t> proof) {
    return toHex(sha256(proof));
}

bool proofMatches(std::string_view storedHashHex, std::string_view proofHex) {
    auto proof = fromHex(proofHex);
    const auto stored = fromHex(storedHashHex);
    // Both sides must decode to exactly 32 bytes before anything is hashed. Since the decoded
    // bytes are compared, upper-case hex matches as well.
    if (!proof || !stored || proof->size() != 32 || stored->size() != 32)
        return false;
    const auto digest = sha256(*proof);
    wipe(proof->data(), proof->size());
    return constantTimeEqual(digest, *stored);
}

std::string toHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xf];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    // Empty input gives an empty vector rather than nullopt, so callers that need a certain length
    // must check it.
    std::vector<std::uint8_t> out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hexDigitValue(hex[2 * i]);
        const int low = hexDigitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For example, "3f" gives 3 * 16 + 15 = 63.
        out[i] = std::uint8_t(high * 16 + low);
    }
    return out;
}

std::array<std::uint8_t, kSaltBytes> newSalt() {
    std::array<std::uint8_t, kSaltBytes> salt{};
    if (!randomBytes(salt))
        throw KeySchemeError("the random source failed");
    return salt;
}

Key newVaultKey() {
    Key key{};
    if (!randomBytes(key))
        throw KeySchemeError("the random source failed");
    return key;
}

std::array<std::uint8_t, kWrappedKeyBytes> wrapVaultKey(const Key& wrapKey, const Key& vaultKey,
                                                        std::span<const std::uint8_t> nonce) {
    // gcmSeal takes other IV lengths too, but the wrapped layout has room for exactly 12 bytes. A
    // nonce must not be used twice with the same wrap key, or GCM loses its protection.
    if (nonce.size() != kWrapNonceBytes)
        throw KeySchemeError("the wrap nonce must be 12 bytes");
    const auto sealed = gcmSeal(wrapKey, nonce, bytesOf(kWrapAad), vaultKey);
    // 32 bytes of ciphertext, a 16-byte tag and the 12-byte nonce add up to 60. This check keeps
    // the copies below within the fixed array.
    if (!sealed || sealed->size() + kWrapNonceBytes != kWrappedKeyBytes)
        throw KeySchemeError("wrapping the vault key failed");
    std::array<std::uint8_t, kWrappedKeyBytes> wrapped{};
    std::copy(nonce.begin(), nonce.end(), wrapped.begin());
    std::copy(sealed->begin(), sealed->end(), wrapped.begin() + kWrapNonceBytes);
    return wrapped;
}

std::array<std::uint8_t, kWrappedKeyBytes> wrapVaultKey(const Key& wrapKey, const Key& vaultKey) {
    std::array<std::uint8_t, kWrapNonceBytes> nonce{};
    if (!randomBytes(nonce))
        throw KeySchemeError("the random source failed");
    return wrapVaultKey(wrapKey, vaultKey, nonce);
}

std::optional<Key> unwrapVaultKey(const Key& wrapKey, std::span<const std::uint8_t> wrapped) {
    if (wrapped.size() != kWrappedKeyBytes)
        return std::nullopt;
    // With the total length checked, the cuts are fixed: nonce in bytes 0 to 11, ciphertext in 12
    // to 43, tag in 44 to 59.
    const auto nonce = wrapped.first(kWrapNonceBytes);
    const auto ciphertext = wrapped.subspan(kWrapNonceBytes, 32);
    const auto tag = wrapped.last(kTagSize);
    const auto opened = gcmOpen(wrapKey, nonce, bytesOf(kWrapAad), ciphertext, tag);
    if (!opened || opened->size() != 32)
        return std::nullopt;
    Key vaultKey{};
    std::copy(opened->data(), opened->data() + 32, vaultKey.begin());
    return vaultKey;
}

std::vector<std::uint8_t> sealVault(const Key& vaultKey, std::string_view document,
                                    std::span<const std::uint8_t> iv) {
    // The IV isn't part of the result, so it has to be stored beside it for openVault. Each
    // sealing under the same vault key needs a new one.
    auto sealed = gcmSeal(vaultKey, iv, {}, bytesOf(document));
    if (!sealed)
        throw KeySchemeError("sealing the vault failed");
    return std::move(*sealed);
}

std::optional<SecretBytes> openVault(const Key& vaultKey, std::span<const std::uint8_t> sealed,
                                     std::span<const std::uint8_t> iv) {
    if (sealed.size() < kTagSize)
        return std::nullopt;
    // The length check above keeps this subtraction from wrapping around. 100 sealed bytes split
    // into 84 of ciphertext and a 16-byte tag.
    return gcmOpen(vaultKey, iv, {}, sealed.first(sealed.size() - kTagSize), sealed.last(kTagSize));
}

} // namespace kestrim::e2e
