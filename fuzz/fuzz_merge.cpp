// The sign-in and download merges: whatever the two lists hold, no local entry whose account
// (its secret) the cloud list lacks is dropped, every cloud account stays, and `merged` counts
// exactly the local entries that were appended. The three-way merge: when the other side made
// no change, or the same one, this device's list comes back exactly; when this side made none,
// the other side's entries come back, all of them and nothing else.
#include "core/vault.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {
using kestrim::TokenEntry;

std::optional<std::string> account(const TokenEntry& entry) {
    const auto* secret = kestrim::findMember(entry, kestrim::member::secret);
    return secret ? kestrim::textForm(*secret) : std::nullopt;
}

std::set<std::optional<std::string>> accounts(const std::vector<TokenEntry>& entries) {
    std::set<std::optional<std::string>> all;
    for (const auto& entry : entries)
        all.insert(account(entry));
    return all;
}

// Every local entry of an account the cloud lacks is in the result, the same number of times
// and in the same order; the result holds every cloud account; `merged` counts the first ones.
void check(const kestrim::MergeResult& result, const std::vector<TokenEntry>& cloud,
           const std::vector<TokenEntry>& local) {
    const auto cloudAccounts = accounts(cloud);
    std::vector<TokenEntry> missing;
    for (const auto& entry : local)
        if (!cloudAccounts.count(account(entry)))
            missing.push_back(entry);
    if (result.merged != missing.size() || result.entries.size() < missing.size())
        std::abort();
    const std::vector<TokenEntry> tail(result.entries.end() - std::ptrdiff_t(missing.size()),
                                       result.entries.end());
    if (tail != missing)
        std::abort();
    const auto resultAccounts = accounts(result.entries);
    for (const auto& key : cloudAccounts)
        if (!resultAccounts.count(key))
            std::abort();
}
} // namespace

// Input: the cloud list's and the local list's entries (vault documents without brackets), as
// two FuzzedDataProvider strings.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto cloud = kestrim::readVaultDocument("[" + input.ConsumeRandomLengthString() + "]");
    const auto local =
        kestrim::readVaultDocument("[" + input.ConsumeRemainingBytesAsString() + "]");
    if (!cloud || !local)
        return 0;
    const auto signIn = kestrim::mergeMissingEntries(cloud->entries(), local->entries());
    check(signIn, cloud->entries(), local->entries());
    // The cloud list comes first, as it is.
    if (signIn.entries.size() != cloud->size() + signIn.merged ||
        !std::equal(cloud->begin(), cloud->end(), signIn.entries.begin()))
        std::abort();

    const auto changed = kestrim::mergeLocalChanges(cloud->entries(), local->entries());
    check(changed, cloud->entries(), local->entries());
    // Local changes win: every local entry is kept, whether its account is in the cloud or not.
    for (const auto& entry : local->entries())
        if (std::find(changed.entries.begin(), changed.entries.end(), entry) ==
            changed.entries.end())
            std::abort();

    const std::string mark = " (other device)";
    const auto& one = cloud->entries();
    const auto& other = local->entries();
    if (kestrim::mergeThreeWay(one, other, other, mark).entries != other ||
        kestrim::mergeThreeWay(one, other, one, mark).entries != other)
        std::abort();
    const auto theirs = kestrim::mergeThreeWay(other, other, one, mark);
    if (theirs.entries.size() != one.size() || theirs.conflicts != 0)
        std::abort();
    for (const auto& entry : one)
        if (std::count(theirs.entries.begin(), theirs.entries.end(), entry) !=
            std::count(one.begin(), one.end(), entry))
            std::abort();
    return 0;
}
