/*
 * Reads whole files up to a size limit and replaces files in one step. Reading checks type and
 * size before it allocates, then checks the count again after the read. Writing fills a temporary
 * file in the target's own directory and renames it over the target last, so an earlier failure
 * leaves the target alone. Where the POSIX calls exist the data is also synced to disk; elsewhere
 * standard streams do the work.
 */
#include "transfer/file_io.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <unistd.h>
#define KESTRIM_POSIX_FILES 1
#endif

namespace kestrim::transfer {

FileRead readFileLimited(const std::filesystem::path& path, std::size_t maxBytes) {
    FileRead result;
    std::error_code error;
    // Symbolic links are followed. With the error_code overload a failed status query gives false,
    // so it too is reported as NotFound.
    if (!std::filesystem::is_regular_file(path, error)) {
        result.status = FileStatus::NotFound;
        return result;
    }
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        result.status = FileStatus::ReadFailed;
        return result;
    }
    if (size > maxBytes) {
        result.status = FileStatus::TooLarge;
        return result;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.status = FileStatus::ReadFailed;
        return result;
    }
    // The file may grow between the size check and the read: read at most one byte past the
    // limit to notice.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    // Reaching the end before the buffer is full is the normal case and sets only eof and fail, so
    // bad() alone marks a read error.
    if (in.bad()) {
        result.status = FileStatus::ReadFailed;
        return result;
    }
    if (got > maxBytes) {
        result.status = FileStatus::TooLarge;
        return result;
    }
    // Drops the spare byte, and more if the file shrank after the size check.
    bytes.resize(got);
    result.bytes = std::move(bytes);
    result.status = FileStatus::Ok;
    return result;
}

#ifdef KESTRIM_POSIX_FILES

namespace {
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take only part of the bytes; the loop goes on with the rest, and repeats a
        // call that a signal interrupted.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}
} // namespace

FileStatus writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
    // The temporary file must be on the target's file system, since rename does not work across
    // two.
    const std::filesystem::path directory =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string name(1, '.');
    name += target.filename().string();
    name += ".tmp-XXXXXX";
    // mkstemp replaces the six X in place, so `pattern` then holds the real name that rename and
    // unlink need.
    std::string pattern = (directory / name).string();
    const int fd = ::mkstemp(pattern.data()); // creates the file with mode 0600
    if (fd < 0)
        return FileStatus::WriteFailed;
    // The data is synced before the rename; otherwise a crash could leave the target's name on an
    // incomplete file. The close stands apart so that it also runs after a failed write.
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(pattern.c_str(), target.c_str()) != 0) {
        ::unlink(pattern.c_str());
        return FileStatus::WriteFailed;
    }
    // Make the rename itself durable.
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    // The target is already replaced here, so a directory that cannot be opened does not change
    // the result.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return FileStatus::Ok;
}

#else

FileStatus writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    {
        // The inner block closes the stream before the rename, as Windows may refuse to rename an
        // open file.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return FileStatus::WriteFailed;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, target, error); // replaces an existing target
    if (error) {
        std::filesystem::remove(temporary, error);
        return FileStatus::WriteFailed;
    }
    return FileStatus::Ok;
}

#endif

} // namespace kestrim::transfer
