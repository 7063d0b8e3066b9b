/*
 * Keeps a bounded, short-lived set of password checks that passed, stored under keyed digests.
 * Lookups and inserts first turn their triple into a digest, then take the mutex and work on three
 * indexes of the same entries: by digest, by expiry and by account. The private erase is the one
 * way out of those indexes, and it expects the mutex to be held already.
 */
#include "server/accounts/credential_cache.h"

#include "server/common/crypto.h"

namespace kestrim::sync {

namespace {

void appendField(std::string& out, const std::string& field) {
    // Length-prefixed, so that no two triples give the same message.
    const auto length = std::uint64_t(field.size());
    // Highest byte first: the size 5 becomes seven zero bytes and then a 5.
    for (int shift = 56; shift >= 0; shift -= 8)
        out += char((length >> shift) & 0xff);
    out += field;
}

} // namespace

CredentialCache::CredentialCache(std::int64_t lifetimeSeconds, std::size_t capacity)
    : m_lifetime(lifetimeSeconds)
    , m_capacity(capacity)
    , m_key(randomBytes(32)) {}

std::string CredentialCache::digest(const std::string& emailKey, const std::string& password,
                                    const std::string& storedHash) const {
    std::string message;
    // The 24 is three length prefixes of 8 bytes each.
    message.reserve(emailKey.size() + password.size() + storedHash.size() + 24);
    appendField(message, emailKey);
    appendField(message, password);
    appendField(message, storedHash);
    return hmacSha256(m_key, message);
}

bool CredentialCache::contains(const std::string& emailKey, const std::string& password,
                               const std::string& storedHash, std::int64_t now) {
    if (!enabled())
        return false;
    // Computed before the lock: m_key is const, so other threads need not wait for the HMAC.
    const std::string key = digest(emailKey, password, storedHash);
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return false;
    // With a lifetime of 600, an entry made at 1000 matches at 1599 and is dropped at 1600. An
    // expired entry that is not looked up stays, and counts in size(), until eviction or forget
    // removes it.
    if (found->second.expires <= now) {
        erase(key);
        return false;
    }
    return true;
}

void CredentialCache::remember(const std::string& emailKey, const std::string& password,
                               const std::string& storedHash, std::int64_t now) {
    if (!enabled())
        return;
    const std::string key = digest(emailKey, password, storedHash);
    std::lock_guard lock(m_mutex);
    erase(key); // a fresh lifetime
    // The old copy is already gone, so refreshing an entry in a full cache pushes out no other.
    while (m_entries.size() >= m_capacity && !m_byExpiry.empty())
        erase(m_byExpiry.begin()->second);
    m_entries.emplace(key, Entry{emailKey, now + m_lifetime});
    m_byExpiry.emplace(now + m_lifetime, key);
    m_byAccount.emplace(emailKey, key);
}

void CredentialCache::forget(const std::string& emailKey) {
    std::lock_guard lock(m_mutex);
    for (;;) {
        // Searched anew each round because erase invalidates the iterator. The loop ends because
        // each digest listed here is also in m_entries, so every erase shortens the list.
        const auto found = m_byAccount.find(emailKey);
        if (found == m_byAccount.end())
            return;
        erase(found->second);
    }
}

std::size_t CredentialCache::size() {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void CredentialCache::erase(std::string digest) {
    const auto found = m_entries.find(digest);
    if (found == m_entries.end())
        return;
    // Copied, since the next line destroys the original and both loops still need its fields.
    const Entry entry = found->second;
    m_entries.erase(found);
    // Entries made in the same second share an expiry, so the digest picks the right one.
    for (auto [it, end] = m_byExpiry.equal_range(entry.expires); it != end; ++it)
        if (it->second == digest) {
            m_byExpiry.erase(it);
            break;
        }
    for (auto [it, end] = m_byAccount.equal_range(entry.emailKey); it != end; ++it)
        if (it->second == digest) {
            m_byAccount.erase(it);
            break;
        }
}

} // namespace kestrim::sync
