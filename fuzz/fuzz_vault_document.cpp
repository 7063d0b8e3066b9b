// The vault document: whatever reads as a vault must write a document that reads back as the
// same vault, and writing that again gives the same text.
#include "core/vault.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto vault = kestrim::readVaultDocument(text);
    if (!vault)
        return 0;
    const std::string written = kestrim::writeVaultDocument(*vault);
    const auto again = kestrim::readVaultDocument(written);
    if (!again || *again != *vault || kestrim::writeVaultDocument(*again) != written)
        std::abort();
    return 0;
}
