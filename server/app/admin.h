#pragma once

#include "server/store/store.h"

#include <ostream>
#include <string>
#include <vector>

namespace kestrim::sync {

// The operator's commands on the store: list, counts, verify EMAIL, unlock EMAIL,
// delete EMAIL. Returns the process exit code (0 done, 1 no such account, 2 bad command).
int runAdmin(Store& store, const std::vector<std::string>& arguments, std::ostream& out,
             std::ostream& err, std::int64_t now);

} // namespace kestrim::sync
