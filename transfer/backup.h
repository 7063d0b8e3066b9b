#pragma once

#include "core/vault.h"
#include "transfer/file_io.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The app's encrypted backup file; docs/backup-format.md describes it byte by byte.
namespace kestrim::transfer {

inline constexpr std::string_view kBackupMagic = "KESTRIMB";
inline constexpr std::uint16_t kBackupVersion = 1;

// Argon2id cost; the defaults are what the app writes. Readers accept the bounds below, so a
// hostile header cannot ask for unbounded memory or time.
struct BackupKdfParameters {
    std::uint32_t memoryKiB = 64 * 1024;
    std::uint32_t iterations = 3;
    std::uint32_t parallelism = 1;
};
inline constexpr std::uint32_t kMinBackupMemoryKiB = 8;
inline constexpr std::uint32_t kMaxBackupMemoryKiB = 1024 * 1024;
inline constexpr std::uint32_t kMaxBackupIterations = 64;
inline constexpr std::uint32_t kMaxBackupParallelism = 16;

enum class BackupStatus {
    Ok,
    NotABackup,         // does not start with the magic
    UnsupportedVersion, // a format version this build does not know
    Malformed,          // truncated, or KDF parameters outside the bounds
    WrongPassword,      // the password check does not match
    Damaged,            // the password is right but the content fails authentication or parsing
    Failed,             // the platform's crypto or random source failed
};

bool isBackup(std::string_view bytes);

// The vault document of `vault`, encrypted under a key derived from `password`.
// nullopt only when the crypto or the random source fails.
std::optional<std::string> encryptBackup(const Vault& vault, std::string_view password,
                                         const BackupKdfParameters& kdf = {});

struct BackupRead {
    BackupStatus status = BackupStatus::Malformed;
    Vault vault; // empty unless Ok
};
BackupRead decryptBackup(std::string_view bytes, std::string_view password);

// Encrypts and writes atomically (see writeFileAtomically): on failure the previous file stays.
FileStatus writeBackupFile(const std::filesystem::path& target, const Vault& vault,
                           std::string_view password, const BackupKdfParameters& kdf = {});

} // namespace kestrim::transfer
