/*
 * Lowers ASCII letters by byte arithmetic, so the result does not depend on the locale.
 */
#include "server/common/text.h"

namespace kestrim::sync {

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

} // namespace kestrim::sync
