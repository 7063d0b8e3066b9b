#include "core/vault.h"

#include <set>

namespace kestrim {

void Vault::append(TokenEntry entry) {
    m_entries.push_back(std::move(entry));
}

bool Vault::replaceAt(std::size_t index, TokenEntry entry) {
    if (index >= m_entries.size())
        return false;
    m_entries[index] = std::move(entry);
    return true;
}

bool Vault::removeAt(std::size_t index) {
    if (index >= m_entries.size())
        return false;
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

void Vault::replaceAll(std::vector<TokenEntry> entries) {
    m_entries = std::move(entries);
}

std::string writeVaultDocument(const Vault& vault) {
    std::string out;
    // One serializer writing straight into the document: dumping each entry into a string of
    // its own and appending it costs a third more on large vaults.
    using Serializer = nlohmann::detail::serializer<nlohmann::ordered_json>;
    Serializer serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                          nlohmann::ordered_json::error_handler_t::replace);
    out.push_back('[');
    bool first = true;
    for (const auto& entry : vault) {
        if (!first)
            out.push_back(',');
        first = false;
        // ensure_ascii=false: non-ASCII stays as UTF-8; only '"', '\\' and characters below
        // 0x20 are escaped. Invalid UTF-8 (never produced by our readers) is replaced.
        serializer.dump(entry, /*pretty_print=*/false, /*ensure_ascii=*/false, 0);
    }
    out.push_back(']');
    return out;
}

std::optional<Vault> readVaultDocument(std::string_view document) {
    auto parsed = nlohmann::ordered_json::parse(document, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_array())
        return std::nullopt; // also covers a parse failure, which yields a discarded value
    std::vector<TokenEntry> entries;
    entries.reserve(parsed.size());
    for (auto& element : parsed) {
        if (!element.is_object())
            return std::nullopt;
        entries.push_back(std::move(element));
    }
    return Vault(std::move(entries));
}

MergeResult mergeMissingEntries(std::vector<TokenEntry> cloud, const std::vector<TokenEntry>& local) {
    // An account is its secret's text form; an entry without a secret is the account "none".
    auto account = [](const TokenEntry& entry) -> std::optional<std::string> {
        const auto* secret = findMember(entry, member::secret);
        return secret ? textForm(*secret) : std::nullopt;
    };
    std::set<std::optional<std::string>> cloudAccounts;
    for (const auto& entry : cloud)
        cloudAccounts.insert(account(entry));

    MergeResult result{std::move(cloud), 0};
    for (const auto& entry : local) {
        if (cloudAccounts.count(account(entry)))
            continue;
        result.entries.push_back(entry);
        ++result.merged;
    }
    return result;
}

} // namespace kestrim
