#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kestrim::sync {

// Remembers for a short time which (account, password, stored hash) triples passed the Argon2
// check, so that a device that sends the same credentials with every request is not made to
// pay for the check again each time. Only an HMAC of the triple is kept, under a random key
// that exists in this process's memory alone: the entries tell nothing without it, and are not
// shared with other instances or kept across a restart. The stored hash is part of the triple,
// so a new password (changed or reset, by any instance) can never match an older entry.
// Failed checks are never remembered. Thread-safe.
class CredentialCache {
public:
    // `lifetimeSeconds` 0 turns the cache off. At most `capacity` entries: when full, the one
    // that expires first makes room.
    CredentialCache(std::int64_t lifetimeSeconds, std::size_t capacity);

    bool enabled() const { return m_lifetime > 0 && m_capacity > 0; }
    // Whether this triple passed a check less than the lifetime before `now`.
    bool contains(const std::string& emailKey, const std::string& password,
                  const std::string& storedHash, std::int64_t now);
    void remember(const std::string& emailKey, const std::string& password,
                  const std::string& storedHash, std::int64_t now);
    // Drops every entry of the account (its password changed, it was reset or deleted).
    void forget(const std::string& emailKey);
    std::size_t size();

private:
    std::string digest(const std::string& emailKey, const std::string& password,
                       const std::string& storedHash) const;
    // (By value: callers pass keys held by the very indexes it erases from.)
    void erase(std::string digest);

    struct Entry {
        std::string emailKey;
        std::int64_t expires = 0;
    };
    const std::int64_t m_lifetime;
    const std::size_t m_capacity;
    const std::string m_key;
    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;              // by digest
    std::multimap<std::int64_t, std::string> m_byExpiry;           // expiry -> digest
    std::unordered_multimap<std::string, std::string> m_byAccount; // email key -> digest
};

} // namespace kestrim::sync
