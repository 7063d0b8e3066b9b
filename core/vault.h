#pragma once

#include "core/token_entry.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrim {

// The ordered list of accounts. Its order changes only through the four operations below.
class Vault {
public:
    Vault() = default;
    explicit Vault(std::vector<TokenEntry> entries)
        : m_entries(std::move(entries)) {}

    void append(TokenEntry entry);
    // Out-of-range indexes leave the vault unchanged and return false.
    bool replaceAt(std::size_t index, TokenEntry entry);
    bool removeAt(std::size_t index);
    void replaceAll(std::vector<TokenEntry> entries);

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const TokenEntry& at(std::size_t index) const { return m_entries.at(index); }
    const std::vector<TokenEntry>& entries() const { return m_entries; }
    // Hands the entries over, leaving the vault empty.
    std::vector<TokenEntry> takeEntries() { return std::exchange(m_entries, {}); }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

    friend bool operator==(const Vault&, const Vault&) = default;

private:
    std::vector<TokenEntry> m_entries;
};

// The cloud list followed by the local entries whose account (see isSameAccount) the cloud list
// lacks, in their order. Local entries sharing an account with each other are all kept, since only
// the cloud's accounts are looked up. `merged` counts the appended entries.
struct MergeResult {
    std::vector<TokenEntry> entries;
    std::size_t merged = 0;
};
MergeResult mergeMissingEntries(std::vector<TokenEntry> cloud,
                                const std::vector<TokenEntry>& local);

// For local changes the cloud has not confirmed: the local version of an account wins. Each
// account of the cloud list that the local list also has is replaced, at its first place, by all
// local entries of that account (later cloud entries of it are dropped); the local entries whose
// account the cloud lacks follow in their order, and `merged` counts those.
MergeResult mergeLocalChanges(const std::vector<TokenEntry>& cloud,
                              const std::vector<TokenEntry>& local);

// How a three-way merge changed the local list.
struct ThreeWayMerge {
    std::vector<TokenEntry> entries;
    std::size_t added = 0;     // entries of the result the local list did not have
    std::size_t removed = 0;   // local entries the result no longer has
    std::size_t conflicts = 0; // remote versions kept beside a different local edit, marked
};

// Merges what another device made of the vault (`remote`) into this device's (`local`), both
// grown from `base`, the last version both were known to share. An account is its secret (see
// isSameAccount); the entries of one account are compared as a whole:
// - the same on both sides: taken as it is;
// - changed (added, edited or deleted) on one side only: that side's version;
// - deleted on one side and edited on the other: the edited version stays;
// - edited on both sides, differently: the local entries, then each remote entry that neither
//   the local list nor the base has, its `name` followed by `conflictMark` so the user can tell
//   the two versions apart and choose.
// The result keeps the local order; accounts the local list lacks follow in the remote order.
// Nothing is dropped that either side added or edited after `base`.
ThreeWayMerge mergeThreeWay(const std::vector<TokenEntry>& base,
                            const std::vector<TokenEntry>& local,
                            const std::vector<TokenEntry>& remote, std::string_view conflictMark);

// Compact JSON array of the entries, members in entry order. Only '"', '\\' and control
// characters are escaped; everything else, non-ASCII included, is written as itself.
std::string writeVaultDocument(const Vault& vault);

// Deepest nesting of arrays and objects a vault document may have. A real vault has two levels;
// far deeper documents come from a broken or hostile writer and would exhaust the stack of every
// recursive walk over the values (copying, writing, comparing).
inline constexpr int kMaxDocumentDepth = 128;

// Parses a vault document. Anything but a JSON array whose every element is an object, or a
// document nested deeper than kMaxDocumentDepth, is rejected whole: nullopt, and no part of the
// document is taken. A \u escape of a lone UTF-16 surrogate (written by some other programs)
// reads as U+FFFD instead of failing the document.
std::optional<Vault> readVaultDocument(std::string_view document);

} // namespace kestrim
