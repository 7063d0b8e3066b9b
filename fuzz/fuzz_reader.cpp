// One import reader per target (KESTRIM_FUZZ_READER_<name>); all-or-nothing is checked.
#include "transfer/backup.h"
#include "transfer/import.h"

#include <cstdlib>
#include <string_view>

namespace {
// The build picks the reader: with one of the macros defined only that branch is compiled, and
// with none of them readImport() gets the bytes.
kestrim::transfer::ImportResult read(std::string_view bytes) {
    using namespace kestrim::transfer;
#if defined(KESTRIM_FUZZ_READER_aegis)
    // The password is fixed, so an encrypted input gets past decryption only if it was made with
    // this same one.
    return readAegis(bytes, "pw");
#elif defined(KESTRIM_FUZZ_READER_twofas)
    return readTwoFas(bytes, "pw");
#elif defined(KESTRIM_FUZZ_READER_andotp)
    return readAndOtp(bytes);
#elif defined(KESTRIM_FUZZ_READER_bitwarden)
    return readBitwarden(bytes);
#elif defined(KESTRIM_FUZZ_READER_backup)
    return readBackup(bytes, "pw");
#else
    return readImport(bytes, "pw");
#endif
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The view points into the fuzzer's buffer without copying it. A result other than Ok must
    // then carry neither entries nor skipped items.
    const auto result = read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (result.status != kestrim::transfer::ImportStatus::Ok &&
        (!result.preview.entries.empty() || !result.preview.skipped.empty()))
        std::abort();
    // Everything imported must be storable: the vault document is valid UTF-8 JSON.
    kestrim::writeVaultDocument(kestrim::Vault(result.preview.entries));
    return 0;
}
