/*
 * Makes and checks Argon2id password hashes through libargon2. The constructor fixes the cost and
 * builds the text that hashes of this cost start with. New hashes use that cost, while a check
 * follows the cost written in the string it is given, so after a settings change an old hash still
 * verifies and is reported as due for rehashing.
 */
#include "server/accounts/password_hasher.h"

#include "e2e/key_scheme.h"
#include "server/common/crypto.h"

#include <argon2.h>
#include <stdexcept>

namespace kestrim::sync {

namespace {
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
} // namespace

PasswordHasher::PasswordHasher(Argon2Params params)
    : m_params(params)
    , m_prefix("$argon2id$v=19$m=" + std::to_string(params.memoryKib) +
               ",t=" + std::to_string(params.iterations) +
               ",p=" + std::to_string(params.parallelism) + "$") {
    if (const auto problem = checkParams(params); !problem.empty())
        throw std::invalid_argument(problem);
    // Comes after the parameter check because hash() already runs with these parameters.
    m_dummy = hash(base32(randomBytes(20)));
}

std::string PasswordHasher::hash(std::string_view password) const {
    const std::string salt = randomBytes(kSaltBytes);
    std::string encoded(argon2_encodedlen(m_params.iterations, m_params.memoryKib,
                                          m_params.parallelism, kSaltBytes, kHashBytes, Argon2_id),
                        '\0');
    const int result = argon2id_hash_encoded(
        m_params.iterations, m_params.memoryKib, m_params.parallelism, password.data(),
        password.size(), salt.data(), salt.size(), kHashBytes, encoded.data(), encoded.size());
    if (result != ARGON2_OK)
        throw std::runtime_error(std::string("Argon2id failed: ") + argon2_error_message(result));
    // argon2_encodedlen counts the terminating NUL, which must not end up in the stored string.
    encoded.resize(encoded.find('\0'));
    return encoded;
}

bool PasswordHasher::verify(const std::string& phc, std::string_view password) const {
    if (!phc.starts_with("$argon2id$"))
        return false;
    ++m_verifications;
    return argon2id_verify(phc.c_str(), password.data(), password.size()) == ARGON2_OK;
}

bool PasswordHasher::needsRehash(const std::string& phc) const {
    // The prefix ends in "$", so p=1 does not match a hash made with p=10. Text that is no
    // Argon2id hash also gives true.
    return !phc.starts_with(m_prefix);
}

std::string PasswordHasher::checkParams(const Argon2Params& params) {
    // Memory goes first here, whereas Argon2Params starts with iterations.
    return e2e::kdfProblem({params.memoryKib, params.iterations, params.parallelism});
}

} // namespace kestrim::sync
