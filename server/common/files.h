#pragma once

#include <filesystem>

namespace kestrim::sync {

// Creates `folder` and its missing parents owner-only (0700): they hold the database and
// mails with tokens. Folders that exist already are left as they are. False on failure.
bool createPrivateFolder(const std::filesystem::path& folder);

} // namespace kestrim::sync
