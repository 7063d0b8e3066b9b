// The app's readers of end-to-end replies, after the reply decoding: whatever object a service
// sends, prelogin gives a usable salt and cost or says why not (an end-to-end answer always with
// a 16-byte salt and a cost within the app's floor and ceiling), a sign-in gives a session only
// with the vault key that the password's wrap key opens, and a fetched vault is opened or set
// aside, never both. Nothing but the reply comes from the input: the password's keys are fixed.
#include "cloud/api_client.h"
#include "cloud/vault_cipher.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

const kestrim::e2e::DerivedKeys& fixedKeys() {
    static const kestrim::e2e::DerivedKeys keys = [] {
        kestrim::e2e::Key stretched{};
        stretched.fill(0x42);
        return kestrim::e2e::splitKeys(stretched);
    }();
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const kestrim::ApiResult result =
        kestrim::ApiClient::parseReply(body, QByteArrayLiteral("application/json"));
    if (!result.ok())
        return 0;

    const kestrim::CloudSettings settings;
    const kestrim::Prelogin salted = kestrim::readPrelogin(result, settings);
    check(salted.ok() == salted.problem.isEmpty() || !kestrim::replySucceeded(*result.reply));
    if (salted.version == kestrim::ProtocolVersion::EndToEnd) {
        check(salted.salt.size() == 16);
        check(kestrim::e2e::kdfProblem(salted.kdf).empty());
        check(kestrim::e2e::costsAtLeast(salted.kdf, settings.kdfFloor));
        check(kestrim::e2e::costsAtLeast(settings.kdfCeiling, salted.kdf));
    }

    const auto& keys = fixedKeys();
    const kestrim::SignIn signIn =
        kestrim::readSignIn(result, QStringLiteral("ada@example.org"), keys);
    if (signIn.session) {
        check(kestrim::replySucceeded(*result.reply) && signIn.problem.isEmpty());
        const auto wrapped = QByteArray::fromBase64(
            result.reply->value(QStringLiteral("wrapped_key")).toString().toLatin1());
        const auto opened = kestrim::e2e::unwrapVaultKey(
            keys.wrapKey, std::span(reinterpret_cast<const std::uint8_t*>(wrapped.constData()),
                                    std::size_t(wrapped.size())));
        check(opened == signIn.session->vaultKey);
    }

    const kestrim::FetchedVault fetched =
        kestrim::openFetchedVault(kestrim::VaultCipher(keys.wrapKey), *result.reply);
    check(fetched.vault.has_value() == (fetched.status == kestrim::FetchedVault::Status::Opened));
    check(fetched.problem.isEmpty() ==
          (fetched.status != kestrim::FetchedVault::Status::Unreadable));
    return 0;
}
