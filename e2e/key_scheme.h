#pragma once

#include "e2e/primitives.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The key scheme of end-to-end cloud accounts (docs/end-to-end-design.md has the whole story and
// the test vectors). The password never leaves the device:
//
//   stretched = Argon2id(password, salt, params)              32 bytes, the salt is per account
//   proof     = HKDF-SHA256(stretched, info kProofInfo)       shown to the service at every request
//   wrapKey   = HKDF-SHA256(stretched, info kWrapInfo)        never leaves the device
//   proofHash = SHA-256(proof)                                all the service stores of the proof
//   wrapped   = nonce || AES-256-GCM(wrapKey, nonce, vaultKey, aad kWrapAad)   stored by the
//   service vault     = AES-256-GCM(vaultKey, iv, document)           the cloud copy, fields as
//   before
//
// The vault key is random and outlives password changes: a change re-wraps it, the vault stays.
namespace kestrim::e2e {

inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kWrapNonceBytes = 12;
inline constexpr std::size_t kWrappedKeyBytes = kWrapNonceBytes + 32 + kTagSize; // 60
inline constexpr std::size_t kVaultIvBytes = 16;
// The proof on the wire: lower-case hex of its 32 bytes.
inline constexpr std::size_t kProofHexChars = 64;

inline constexpr std::string_view kProofInfo = "kestrim-auth v2 login proof";
inline constexpr std::string_view kWrapInfo = "kestrim-auth v2 vault key wrap";
inline constexpr std::string_view kWrapAad = "kestrim-auth v2 vault key";

// A key scheme step that cannot run: unusable parameters, a salt of the wrong size, or the
// platform's crypto failing. Never carries a secret.
class KeySchemeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Argon2id cost of the stretch. The default is what the service hands out unless told
// otherwise; every account keeps its own, so the default can be raised over time.
struct KdfParams {
    std::uint32_t memoryKib = 64 * 1024;
    std::uint32_t iterations = 3;
    std::uint32_t parallelism = 1;

    bool operator==(const KdfParams&) const = default;
};

// Why libargon2 would refuse these parameters or they are beyond any device (over 4 GiB, over
// 100 passes, over 64 lanes); empty when they are usable.
std::string kdfProblem(const KdfParams& params);
// Whether `params` cost at least as much memory and as many passes as `floor`.
bool costsAtLeast(const KdfParams& params, const KdfParams& floor);

// The two keys the stretched password splits into. Wiped when they go.
struct DerivedKeys {
    Key proof{};
    Key wrapKey{};

    DerivedKeys() = default;
    DerivedKeys(const DerivedKeys&) = default;
    DerivedKeys& operator=(const DerivedKeys&) = default;
    ~DerivedKeys();
};

// Argon2id, version 1.3, over the password's UTF-8 bytes, 32 bytes out. Throws KeySchemeError
// for a salt that is not kSaltBytes long or unusable parameters.
Key stretch(std::string_view password, std::span<const std::uint8_t> salt, const KdfParams& params);
// The HKDF split of a stretched password.
DerivedKeys splitKeys(const Key& stretched);
// stretch, then splitKeys; the stretched key is wiped on the way.
DerivedKeys deriveKeys(std::string_view password, std::span<const std::uint8_t> salt,
                       const KdfParams& params);

// SHA-256 of the proof, as the service stores it (lower-case hex).
std::string proofHashHex(std::span<const std::uint8_t> proof);
// Whether `proofHex` (as sent) hashes to `storedHashHex`; the comparison takes the same time
// wherever the hashes differ. False for anything that is not 64 hex digits.
bool proofMatches(std::string_view storedHashHex, std::string_view proofHex);

// Lower-case hex, and back (either case; nullopt for anything else).
std::string toHex(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex);

// A fresh random salt and a fresh random vault key.
std::array<std::uint8_t, kSaltBytes> newSalt();
Key newVaultKey();

// The vault key sealed under the wrap key: nonce || ciphertext || tag (kWrappedKeyBytes). The
// nonce must be kWrapNonceBytes long; without one a fresh random nonce is drawn.
std::array<std::uint8_t, kWrappedKeyBytes> wrapVaultKey(const Key& wrapKey, const Key& vaultKey,
                                                        std::span<const std::uint8_t> nonce);
std::array<std::uint8_t, kWrappedKeyBytes> wrapVaultKey(const Key& wrapKey, const Key& vaultKey);
// nullopt when `wrapped` is not kWrappedKeyBytes long or was not sealed under this wrap key.
std::optional<Key> unwrapVaultKey(const Key& wrapKey, std::span<const std::uint8_t> wrapped);

// The vault document sealed under the vault key: ciphertext || tag, the same format as the old
// protocol's `vault` field (before Base64), with its IV in `iv`.
std::vector<std::uint8_t> sealVault(const Key& vaultKey, std::string_view document,
                                    std::span<const std::uint8_t> iv);
// nullopt when the tag does not match (another key, altered data) or the input is malformed.
std::optional<SecretBytes> openVault(const Key& vaultKey, std::span<const std::uint8_t> sealed,
                                     std::span<const std::uint8_t> iv);

} // namespace kestrim::e2e
