#pragma once

#include <string>
#include <string_view>

namespace kestrim::sync {

// `text` with the ASCII letters A-Z in lower case; every other byte as it is.
std::string asciiLower(std::string_view text);

} // namespace kestrim::sync
