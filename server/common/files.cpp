/*
 * Creates a folder path from the top down: each call makes sure of the parent first, then makes
 * its own folder.
 */
#include "server/common/files.h"

#include <cerrno>
#include <sys/stat.h>

namespace kestrim::sync {

bool createPrivateFolder(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.empty() || std::filesystem::exists(folder, error))
        return !error;
    if (folder.has_parent_path() && folder.parent_path() != folder &&
        !createPrivateFolder(folder.parent_path()))
        return false;
    // EEXIST passes: someone else may have created it since the check.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace kestrim::sync
