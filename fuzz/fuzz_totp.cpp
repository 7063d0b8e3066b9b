// An entry's fields through to a code: any vault entry, at any time, gives a code of digits
// (at most kMaxCodeWidth of them) or the failure mark, and a countdown of at least one second.
#include "core/totp.h"
#include "core/vault.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

namespace {
void checkCode(const std::string& code) {
    if (code == kestrim::kFailedCode)
        return;
    if (code.empty() || code.size() > std::size_t(kestrim::kMaxCodeWidth) ||
        !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        std::abort();
    const std::string shown = kestrim::fmt(code);
    if (shown.size() < code.size() || shown.size() > code.size() + 1)
        std::abort();
}
} // namespace

// Input: the entries of a vault document without its brackets, then the time (8 bytes at the
// end, as FuzzedDataProvider reads integers).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto now = input.ConsumeIntegral<std::int64_t>();
    const auto vault =
        kestrim::readVaultDocument("[" + input.ConsumeRemainingBytesAsString() + "]");
    if (!vault)
        return 0;
    for (const auto& entry : *vault) {
        checkCode(kestrim::generateTOTP(entry, now));
        checkCode(kestrim::generateNextTOTP(entry, now));
        const std::int64_t left = kestrim::timeLeft(entry, now);
        const std::int64_t period =
            kestrim::memberInteger(entry, kestrim::member::period, kestrim::kDefaultPeriod);
        if (left < 1 || (period >= 1 && left > period))
            std::abort();
    }
    return 0;
}
