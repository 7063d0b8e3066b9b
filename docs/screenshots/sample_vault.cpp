/*
 * Turns a fixed table of made-up accounts into vault documents. A table row and a running index
 * become one entry, and the index also seeds the secret, so repeated calls yield the same secrets.
 * The entries collect in a local vault that is written out once at the end, and no state is kept
 * between calls.
 */
#include "docs/screenshots/sample_vault.h"

#include "core/token_entry.h"
#include "core/vault.h"

#include <array>
#include <string>

namespace kestrim::shots {

namespace {

struct Account {
    const char* name;
    const char* username;
    const char* issuer;
    const char* algorithm;
    const char* digits;
    const char* period;
};

// Made-up accounts; the domains are real brands only where the brand table knows them, the
// rest are reserved example names.
constexpr std::array<Account, 8> kAccounts{{
    {"GitHub", "jane.doe@example.com", "github.com", "SHA1", "6", "30"},
    {"Google", "jane.doe@example.com", "google.com", "SHA1", "6", "30"},
    {"Amazon", "jane.doe@example.org", "amazon.com", "SHA1", "6", "30"},
    {"Nordbank Online", "jdoe-4711", "nordbank.example", "SHA256", "8", "30"},
    {"Stadtwerke Kundenportal", "jane.doe@example.com", "portal.stadtwerke.example", "SHA1", "6",
     "60"},
    {"Home NAS", "", "", "SHA1", "6", "30"},
    {"Office VPN", "jdoe", "", "SHA1", "6", "30"},
    {"Forum", "janed", "forum.example.net", "SHA1", "6", "30"},
}};

// A made-up Base32 secret of 32 characters, different for every seed.
std::string madeUpSecret(std::uint32_t seed) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    // The multiplier is odd, so distinct seeds stay distinct modulo 2^64; seed 0 leaves just the
    // first constant.
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (std::uint64_t(seed) * 0xBF58476D1CE4E5B9ull);
    std::string secret;
    for (int i = 0; i < 32; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top five bits pick the character (0 to 31), because the low bits of such a generator
        // repeat in short cycles. 32 characters of 5 bits make 20 whole bytes, so no Base32
        // padding is needed.
        secret.push_back(kAlphabet[(state >> 59) & 31]);
    }
    return secret;
}

TokenEntry entryFor(const Account& account, std::uint32_t seed, const std::string& suffix = {}) {
    std::string name = account.name;
    name.append(suffix);
    return makeTokenEntry(std::move(name), account.username, account.issuer, madeUpSecret(seed),
                          account.algorithm, account.digits, account.period);
}

QString document(const Vault& vault) {
    return QString::fromStdString(writeVaultDocument(vault));
}

} // namespace

QString sampleVaultDocument() {
    Vault vault;
    // The sample shows the first seven; the eighth is for generated vaults only.
    for (std::size_t i = 0; i + 1 < kAccounts.size(); ++i)
        vault.append(entryFor(kAccounts[i], std::uint32_t(i)));
    return document(vault);
}

QString generatedVaultDocument(int count) {
    Vault vault;
    // A count of zero or less skips the loop and gives the document of an empty vault.
    for (int i = 0; i < count; ++i) {
        // At i = 8 the index wraps to the first row, which becomes "GitHub 9" after "GitHub 1".
        const Account& account = kAccounts[std::size_t(i) % kAccounts.size()];
        std::string suffix = std::to_string(i + 1);
        suffix.insert(suffix.begin(), ' ');
        vault.append(entryFor(account, std::uint32_t(i), suffix));
    }
    return document(vault);
}

} // namespace kestrim::shots
