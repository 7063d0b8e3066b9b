#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrim::transfer {

// Import files larger than this are refused before they are read.
inline constexpr std::size_t kMaxImportFileSize = 16 * 1024 * 1024;

enum class FileStatus {
    Ok,
    NotFound,    // no such file, or not a regular file
    TooLarge,    // larger than the limit (checked before reading, and again while reading)
    ReadFailed,  // it exists but cannot be read
    WriteFailed, // the new file could not be written completely; the old one is untouched
};

struct FileRead {
    FileStatus status = FileStatus::ReadFailed;
    std::string bytes; // empty unless Ok
};

// The whole file, when it is a regular file of at most maxBytes.
FileRead readFileLimited(const std::filesystem::path& path,
                         std::size_t maxBytes = kMaxImportFileSize);

// Replaces `target` by `bytes` so that a reader sees either the old or the new file, never a
// part: the bytes go to a new temporary file beside the target (mode 0600 on POSIX), which is
// flushed to disk and then renamed over the target. On any failure the temporary file is
// removed and the target stays as it was.
FileStatus writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

} // namespace kestrim::transfer
