// otpauth links, a text file of links and scanned texts.
#include "transfer/import.h"
#include "transfer/otpauth.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = kestrim::transfer::parseOtpauthUri(text);
    if (parsed.ok()) {
        // What a link gives must make a link that gives the same entry (unless the names,
        // escaped, make it too long to be read).
        const auto link = kestrim::transfer::buildOtpauthUri(parsed.entry);
        if (!link)
            return 0;
        const auto again = kestrim::transfer::parseOtpauthUri(*link);
        if (!again.ok() || again.entry["secret"] != parsed.entry["secret"] ||
            again.entry["name"] != parsed.entry["name"] ||
            again.entry["username"] != parsed.entry["username"])
            std::abort();
    }
    // Everything imported must be storable: the vault document is valid UTF-8 JSON.
    const auto list = kestrim::transfer::readLinkList(text);
    kestrim::writeVaultDocument(kestrim::Vault(list.preview.entries));
    kestrim::transfer::readLinks({std::string(text)});
    return 0;
}
