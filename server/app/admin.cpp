/*
 * Runs one admin command against the store and returns an exit code: 0 for done, 1 for a command
 * that failed, 2 for wrong usage. Results go to `out`, errors and the usage text to `err`. Each
 * verb is matched together with its exact argument count, so a missing or extra argument falls
 * through to the usage text. Only backup catches StoreError here; from the other verbs it would
 * pass to the caller.
 */
#include "server/app/admin.h"

#include <ctime>

namespace kestrim::sync {

namespace {

std::string date(std::int64_t seconds) {
    // Zero prints as a dash instead of 1970-01-01 00:00, while 86400 gives 1970-01-02 00:00.
    if (seconds == 0)
        return "-";
    std::tm utc{};
    const std::time_t t = std::time_t(seconds);
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &utc);
    return text;
}

} // namespace

int runAdmin(Store& store, const std::vector<std::string>& arguments, std::ostream& out,
             std::ostream& err, std::int64_t now) {
    const std::string verb = arguments.empty() ? "" : arguments.front();
    if (verb == "list" && arguments.size() == 1) {
        out << "email\tverified\tvault\tcreated (UTC)\tvault updated (UTC)\n";
        for (const auto& account : store.listAccounts())
            out << account.email << '\t' << (account.verified ? "yes" : "no") << '\t'
                << (account.hasVault ? "yes" : "no") << '\t' << date(account.createdAt) << '\t'
                << date(account.vaultUpdatedAt) << '\n';
        return 0;
    }
    if (verb == "counts" && arguments.size() == 1) {
        // The only verb that needs the current time.
        const auto counts = store.counts(now);
        out << "accounts " << counts.accounts << "\nverified " << counts.verified << "\nvaults "
            << counts.vaults << "\nlocked (account, address) pairs " << counts.lockedAddresses
            << '\n';
        return 0;
    }
    if (verb == "backup" && arguments.size() == 2) {
        try {
            // The success line below is reached only when this returns without throwing.
            store.backup(arguments[1]);
        } catch (const StoreError& error) {
            err << error.what() << '\n';
            return 1;
        }
        out << "copied the database to " << arguments[1] << '\n';
        return 0;
    }
    if ((verb == "verify" || verb == "unlock" || verb == "delete") && arguments.size() == 2) {
        // The store is asked by this key, while the messages repeat the address as it was typed.
        const std::string key = emailKey(arguments[1]);
        if (verb == "verify") {
            if (!store.setVerified(key)) {
                err << "no account " << arguments[1] << '\n';
                return 1;
            }
            out << "verified " << arguments[1] << '\n';
        } else if (verb == "unlock") {
            // Prints the number the store returns and ends with 0 even if nothing was removed,
            // unlike verify and delete, which report a missing account.
            out << "unlocked " << arguments[1] << " (" << store.unlock(key)
                << " address records removed)\n";
        } else {
            if (!store.deleteAccountByKey(key)) {
                err << "no account " << arguments[1] << '\n';
                return 1;
            }
            out << "deleted " << arguments[1] << " and its vault\n";
        }
        return 0;
    }
    // Also reached without arguments, since the verb is then empty and matches nothing.
    err << "usage: kestrim-sync admin list | counts | verify EMAIL | unlock EMAIL | delete EMAIL"
           " | backup FILE\n";
    return 2;
}

} // namespace kestrim::sync
