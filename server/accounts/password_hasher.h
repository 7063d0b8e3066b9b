#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrim::sync {

// Argon2id cost: passes over memory, memory in KiB, lanes. The default is OWASP's
// recommendation for Argon2id (19 MiB, 2 passes, 1 lane).
struct Argon2Params {
    std::uint32_t iterations = 2;
    std::uint32_t memoryKib = 19456;
    std::uint32_t parallelism = 1;
};

// Password hashes as Argon2id PHC strings ("$argon2id$v=19$m=…,t=…,p=…$salt$hash") with a
// 16-byte random salt, so that each hash carries its own parameters and old hashes stay
// readable after the settings change.
class PasswordHasher {
public:
    explicit PasswordHasher(Argon2Params params);

    const Argon2Params& params() const { return m_params; }
    std::string hash(std::string_view password) const;
    // libargon2 recomputes the hash and compares it in constant time. A string that is no
    // Argon2id hash never verifies.
    bool verify(const std::string& phc, std::string_view password) const;
    // Argon2 verifications run so far (for monitoring).
    std::uint64_t verifications() const { return m_verifications.load(); }
    // Whether `phc` was made with other parameters than the current ones.
    bool needsRehash(const std::string& phc) const;
    // A hash of a random password, made at start with the current parameters: checked in place
    // of an unknown account's hash, so that the reply's timing does not tell whether it exists.
    const std::string& dummyHash() const { return m_dummy; }

    // Whether libargon2 accepts these parameters; the reason otherwise.
    static std::string checkParams(const Argon2Params& params);

private:
    Argon2Params m_params;
    std::string m_prefix;
    std::string m_dummy;
    mutable std::atomic<std::uint64_t> m_verifications{0};
};

} // namespace kestrim::sync
