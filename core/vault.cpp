#include "core/vault.h"

#include "core/hex_digit.h"

#include <algorithm>
#include <map>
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

namespace {

// The code unit of a "\uXXXX" escape starting at `at`, or -1.
int escapedUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hexDigitValue(text[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// One pass over the JSON text: too deep, or the text with every lone surrogate escape replaced
// by "\ufffd" (the text itself when there is none, without a copy).
struct Prepared {
    bool tooDeep = false;
    std::string repaired; // used when `changed`
    bool changed = false;
};

Prepared prepareDocument(std::string_view text) {
    Prepared out;
    int depth = 0;
    bool inString = false;
    std::size_t copiedUpTo = 0;
    const auto replace = [&](std::size_t at, std::size_t length) {
        out.repaired.append(text.substr(copiedUpTo, at - copiedUpTo));
        out.repaired.append("\\ufffd");
        copiedUpTo = at + length;
        out.changed = true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '"') {
                inString = false;
            } else if (c == '\\') {
                const int unit = escapedUnit(text, i);
                if (unit < 0) {
                    ++i; // a two-character escape (or a broken one the parser will reject)
                } else if (unit >= 0xD800 && unit <= 0xDBFF) {
                    const int low = escapedUnit(text, i + 6);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        i += 11;
                    } else {
                        replace(i, 6);
                        i += 5;
                    }
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    replace(i, 6);
                    i += 5;
                } else {
                    i += 5;
                }
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDocumentDepth) {
                out.tooDeep = true;
                return out;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    if (out.changed)
        out.repaired.append(text.substr(copiedUpTo));
    return out;
}

} // namespace

std::optional<Vault> readVaultDocument(std::string_view document) {
    const Prepared prepared = prepareDocument(document);
    if (prepared.tooDeep)
        return std::nullopt;
    if (prepared.changed)
        document = prepared.repaired;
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

namespace {
// An account is its secret's text form; an entry without a secret is the account "none".
std::optional<std::string> account(const TokenEntry& entry) {
    const auto* secret = findMember(entry, member::secret);
    return secret ? textForm(*secret) : std::nullopt;
}

// Appends the local entries whose account the cloud lacks, in their order, and counts them.
void appendMissing(MergeResult& result, const std::set<std::optional<std::string>>& cloudAccounts,
                   const std::vector<TokenEntry>& local) {
    for (const auto& entry : local) {
        if (cloudAccounts.count(account(entry)))
            continue;
        result.entries.push_back(entry);
        ++result.merged;
    }
}
} // namespace

MergeResult mergeMissingEntries(std::vector<TokenEntry> cloud,
                                const std::vector<TokenEntry>& local) {
    std::set<std::optional<std::string>> cloudAccounts;
    for (const auto& entry : cloud)
        cloudAccounts.insert(account(entry));

    MergeResult result{std::move(cloud), 0};
    appendMissing(result, cloudAccounts, local);
    return result;
}

ThreeWayMerge mergeThreeWay(const std::vector<TokenEntry>& base,
                            const std::vector<TokenEntry>& local,
                            const std::vector<TokenEntry>& remote, std::string_view conflictMark) {
    using Group = std::vector<const TokenEntry*>;
    using Key = std::optional<std::string>;
    const auto groups = [](const std::vector<TokenEntry>& list) {
        std::map<Key, Group> byAccount;
        for (const auto& entry : list)
            byAccount[account(entry)].push_back(&entry);
        return byAccount;
    };
    const auto baseGroups = groups(base);
    const auto localGroups = groups(local);
    const auto remoteGroups = groups(remote);
    const auto groupOf = [](const std::map<Key, Group>& all, const Key& key) {
        const auto found = all.find(key);
        return found == all.end() ? Group{} : found->second;
    };
    const auto same = [](const Group& a, const Group& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const TokenEntry* x, const TokenEntry* y) { return *x == *y; });
    };
    const auto contains = [](const Group& group, const TokenEntry& entry) {
        return std::any_of(group.begin(), group.end(),
                           [&](const TokenEntry* member) { return *member == entry; });
    };

    // Each account's outcome: this device's entries as they are, or a merged list of entries.
    struct Outcome {
        bool localAsIs = false;
        std::vector<TokenEntry> merged;
    };
    ThreeWayMerge result;
    const auto decide = [&](const Key& key) {
        const Group b = groupOf(baseGroups, key);
        const Group l = groupOf(localGroups, key);
        const Group r = groupOf(remoteGroups, key);
        Outcome outcome;
        // This device's version stands when the other side kept the base (or made the same
        // change), or deleted what this side edited; the other side's when this side kept the
        // base, or deleted what the other side edited; else both were edited.
        if (same(l, r) || same(r, b) || (r.empty() && !same(l, b))) {
            outcome.localAsIs = true;
            return outcome;
        }
        if (same(l, b) || l.empty()) {
            for (const TokenEntry* entry : r)
                outcome.merged.push_back(*entry);
        } else {
            for (const TokenEntry* entry : l)
                outcome.merged.push_back(*entry);
            for (const TokenEntry* entry : r) {
                if (contains(l, *entry) || contains(b, *entry))
                    continue;
                TokenEntry marked = *entry;
                marked[member::name] = memberText(marked, member::name) + std::string(conflictMark);
                outcome.merged.push_back(std::move(marked));
                ++result.conflicts;
            }
        }
        const auto inMerged = [&](const TokenEntry& entry) {
            return std::find(outcome.merged.begin(), outcome.merged.end(), entry) !=
                   outcome.merged.end();
        };
        result.removed += std::size_t(std::count_if(
            l.begin(), l.end(), [&](const TokenEntry* entry) { return !inMerged(*entry); }));
        result.added += std::size_t(
            std::count_if(outcome.merged.begin(), outcome.merged.end(),
                          [&](const TokenEntry& entry) { return !contains(l, entry); }));
        return outcome;
    };

    // Local entries of an account this device's version decides stay exactly where they are
    // (also where entries of one account are not next to each other); a merged account stands at
    // its first local place; the accounts this device lacks follow in the remote order.
    std::map<Key, Outcome> outcomes;
    std::set<Key> placed;
    const auto place = [&](const TokenEntry& entry) {
        const Key key = account(entry);
        auto found = outcomes.find(key);
        if (found == outcomes.end())
            found = outcomes.emplace(key, decide(key)).first;
        if (found->second.localAsIs) {
            if (localGroups.count(key))
                result.entries.push_back(entry);
        } else if (placed.insert(key).second) {
            for (auto& merged : found->second.merged)
                result.entries.push_back(std::move(merged));
        }
    };
    for (const auto& entry : local)
        place(entry);
    for (const auto& entry : remote) {
        if (!localGroups.count(account(entry)))
            place(entry);
    }
    return result;
}

MergeResult mergeLocalChanges(const std::vector<TokenEntry>& cloud,
                              const std::vector<TokenEntry>& local) {
    std::map<std::optional<std::string>, std::vector<const TokenEntry*>> localByAccount;
    for (const auto& entry : local)
        localByAccount[account(entry)].push_back(&entry);

    MergeResult result;
    std::set<std::optional<std::string>> cloudAccounts;
    for (const auto& entry : cloud) {
        auto key = account(entry);
        const bool firstOfAccount = cloudAccounts.insert(key).second;
        const auto mine = localByAccount.find(key);
        if (mine == localByAccount.end()) {
            result.entries.push_back(entry);
        } else if (firstOfAccount) {
            for (const TokenEntry* localEntry : mine->second)
                result.entries.push_back(*localEntry);
        }
    }
    appendMissing(result, cloudAccounts, local);
    return result;
}

} // namespace kestrim
