#pragma once

#include "core/token_entry.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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
MergeResult mergeMissingEntries(std::vector<TokenEntry> cloud, const std::vector<TokenEntry>& local);

// Compact JSON array of the entries, members in entry order. Only '"', '\\' and control
// characters are escaped; everything else, non-ASCII included, is written as itself.
std::string writeVaultDocument(const Vault& vault);

// Parses a vault document. Anything but a JSON array whose every element is an object is
// rejected whole: nullopt, and no part of the document is taken.
std::optional<Vault> readVaultDocument(std::string_view document);

} // namespace kestrim
