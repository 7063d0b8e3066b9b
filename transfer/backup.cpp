/*
 * Writes and reads password-protected vault backups: a fixed header, then the encrypted document
 * with its GCM tag at the end. Both directions pass the password and the header's salt through
 * derive, which yields the AES key and a check value in one Argon2id run. The check is stored in
 * the header, so a password that does not fit is noticed before anything is decrypted. Writing
 * completes the header before sealing, as the seal covers it; reading goes from cheap tests to
 * costly ones. Both sides share the offsets below, so they must change together.
 */
#include "transfer/backup.h"

#include "transfer/crypto.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <openssl/crypto.h>

namespace kestrim::transfer {

namespace {

// Header layout (all integers big-endian); the whole header is the GCM's additional data.
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kKdfAt = 10;
constexpr std::size_t kMemoryAt = 12;
constexpr std::size_t kIterationsAt = 16;
constexpr std::size_t kParallelismAt = 20;
constexpr std::size_t kSaltAt = 24;
constexpr std::size_t kSaltSize = 16;
// The nonce starts at 24 + 16 = 40 and the check at 40 + 12 = 52. Salt and nonce must stay
// adjacent, because encryptBackup fills both with one random call of 28 bytes.
constexpr std::size_t kNonceAt = kSaltAt + kSaltSize;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kCheckAt = kNonceAt + kNonceSize;
constexpr std::size_t kCheckSize = 16;
constexpr std::size_t kHeaderSize = kCheckAt + kCheckSize; // 68
constexpr std::uint16_t kKdfArgon2id = 1;

// Argon2id output: the AES key, then the password check.
constexpr std::size_t kDerivedSize = 32 + kCheckSize;

void putU16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 8);
    at[1] = static_cast<std::uint8_t>(v);
}
void putU32(std::uint8_t* at, std::uint32_t v) {
    // The shifts run 24, 16, 8, 0, so the highest byte comes first whatever the machine's own byte
    // order.
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint16_t getU16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}
std::uint32_t getU32(const std::uint8_t* at) {
    // Each high byte is widened to unsigned before its shift; as a plain int, a byte of 0x80 or
    // more moved up by 24 would run into the sign bit.
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 |
           at[3];
}

// Applied to a file's values too, before Argon2id runs, so a header cannot demand unlimited memory
// or time. Argon2 needs 8 KiB per lane: a parallelism of 4 needs at least 32 KiB, even if the
// fixed minimum were lower. Parallelism is tested first, so the product is formed only from a
// bounded value.
bool withinBounds(const BackupKdfParameters& kdf) {
    return kdf.parallelism >= 1 && kdf.parallelism <= kMaxBackupParallelism &&
           kdf.iterations >= 1 && kdf.iterations <= kMaxBackupIterations &&
           kdf.memoryKiB >= std::max(kMinBackupMemoryKiB, 8 * kdf.parallelism) &&
           kdf.memoryKiB <= kMaxBackupMemoryKiB;
}

// The destructor wipes key and check, which covers every early return of the functions that hold
// one.
struct DerivedKey {
    crypto::Key key{};
    std::array<std::uint8_t, kCheckSize> check{};
    ~DerivedKey() {
        crypto::wipe(key.data(), key.size());
        crypto::wipe(check.data(), check.size());
    }
};

bool derive(std::string_view password, std::span<const std::uint8_t> salt,
            const BackupKdfParameters& kdf, DerivedKey& out) {
    std::array<std::uint8_t, kDerivedSize> derived{};
    const bool ok =
        crypto::argon2id(password, salt, kdf.memoryKiB, kdf.iterations, kdf.parallelism, derived);
    // The split relies on the key taking the first 32 of the 48 bytes. It is copied even when
    // Argon2id failed, so `out` may be used only after a true result; the temporary copy is wiped
    // either way.
    std::memcpy(out.key.data(), derived.data(), out.key.size());
    std::memcpy(out.check.data(), derived.data() + out.key.size(), out.check.size());
    crypto::wipe(derived.data(), derived.size());
    return ok;
}

std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

bool isBackup(std::string_view bytes) {
    // Looks at the magic alone, so a truncated backup or one of another version still counts as a
    // backup; decryptBackup tells those cases apart.
    return bytes.starts_with(kBackupMagic);
}

std::optional<std::string> encryptBackup(const Vault& vault, std::string_view password,
                                         const BackupKdfParameters& kdf) {
    // Parameters outside the bounds are refused here because decryptBackup would reject the
    // finished file as malformed.
    if (!withinBounds(kdf))
        return std::nullopt;
    std::array<std::uint8_t, kHeaderSize> header{};
    std::memcpy(header.data(), kBackupMagic.data(), kBackupMagic.size());
    putU16(header.data() + kVersionAt, kBackupVersion);
    putU16(header.data() + kKdfAt, kKdfArgon2id);
    putU32(header.data() + kMemoryAt, kdf.memoryKiB);
    putU32(header.data() + kIterationsAt, kdf.iterations);
    putU32(header.data() + kParallelismAt, kdf.parallelism);
    // Salt and nonce are fresh for each backup: GCM must not meet the same nonce twice under one
    // key, and a new salt also changes the key.
    if (!crypto::randomBytes(std::span(header).subspan(kSaltAt, kSaltSize + kNonceSize)))
        return std::nullopt;
    DerivedKey derived;
    if (!derive(password, std::span(header).subspan(kSaltAt, kSaltSize), kdf, derived))
        return std::nullopt;
    // This must precede gcmSeal, which authenticates the whole header; a later change to it would
    // make the backup impossible to open.
    std::memcpy(header.data() + kCheckAt, derived.check.data(), kCheckSize);

    std::string document = writeVaultDocument(vault);
    auto sealed = crypto::gcmSeal(derived.key, std::span(header).subspan(kNonceAt, kNonceSize),
                                  header, asBytes(document));
    // The plain document holds the secrets, so it is wiped before the result is tested and the
    // failure path is covered as well.
    crypto::wipe(document.data(), document.size());
    if (!sealed)
        return std::nullopt;
    std::string out(reinterpret_cast<const char*>(header.data()), header.size());
    out.append(reinterpret_cast<const char*>(sealed->data()), sealed->size());
    return out;
}

BackupRead decryptBackup(std::string_view bytes, std::string_view password) {
    BackupRead result;
    if (!isBackup(bytes)) {
        result.status = BackupStatus::NotABackup;
        return result;
    }
    // At this point only the version field has to be present, so a file of another version is
    // reported as such even if it is shorter than this header.
    if (bytes.size() < kVersionAt + 2) {
        result.status = BackupStatus::Malformed;
        return result;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (getU16(data + kVersionAt) != kBackupVersion) {
        result.status = BackupStatus::UnsupportedVersion;
        return result;
    }
    // Guarantees that the fixed offsets can be read and that the subtraction for cipherSize cannot
    // wrap below zero.
    if (bytes.size() < kHeaderSize + crypto::kTagSize) {
        result.status = BackupStatus::Malformed;
        return result;
    }
    const BackupKdfParameters kdf{getU32(data + kMemoryAt), getU32(data + kIterationsAt),
                                  getU32(data + kParallelismAt)};
    if (getU16(data + kKdfAt) != kKdfArgon2id || !withinBounds(kdf)) {
        result.status = BackupStatus::Malformed;
        return result;
    }
    const std::span<const std::uint8_t> all(data, bytes.size());
    DerivedKey derived;
    if (!derive(password, all.subspan(kSaltAt, kSaltSize), kdf, derived)) {
        result.status = BackupStatus::Failed;
        return result;
    }
    // The comparison takes the same time wherever the bytes differ. An altered salt or KDF
    // parameter within bounds also ends here, since it changes the derived check.
    if (CRYPTO_memcmp(derived.check.data(), data + kCheckAt, kCheckSize) != 0) {
        result.status = BackupStatus::WrongPassword;
        return result;
    }
    const std::size_t cipherSize = bytes.size() - kHeaderSize - crypto::kTagSize;
    const auto plain = crypto::gcmOpen(derived.key, all.subspan(kNonceAt, kNonceSize),
                                       all.first(kHeaderSize), all.subspan(kHeaderSize, cipherSize),
                                       all.subspan(kHeaderSize + cipherSize, crypto::kTagSize));
    // The password has already matched, so a failed tag points to changed bytes in the file.
    if (!plain) {
        result.status = BackupStatus::Damaged;
        return result;
    }
    auto vault = readVaultDocument(plain->view());
    if (!vault) {
        result.status = BackupStatus::Damaged;
        return result;
    }
    result.vault = std::move(*vault);
    result.status = BackupStatus::Ok;
    return result;
}

FileStatus writeBackupFile(const std::filesystem::path& target, const Vault& vault,
                           std::string_view password, const BackupKdfParameters& kdf) {
    auto bytes = encryptBackup(vault, password, kdf);
    // When encryption fails nothing is written and the target stays untouched, though the caller
    // sees the same status as for a failed write.
    if (!bytes)
        return FileStatus::WriteFailed;
    return writeFileAtomically(target, *bytes);
}

} // namespace kestrim::transfer
