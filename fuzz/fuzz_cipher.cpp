// The two Base64 fields of a cloud vault through decryption: any password and fields either
// decrypt or raise VaultCipherError (anything else escapes and stops the fuzzer); and any
// document encrypted under a password decrypts back to its text, malformed UTF-8 replaced.
// Opening a fetch reply (the fields decoded and decrypted in their own buffer) reads what
// decryptVault's text reads, or fails with its message.
#include "cloud/cloud_vault.h"
#include "cloud/vault_cipher.h"

#include <QJsonObject>
#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

namespace {
void openAsDecryptVaultDoes(const QString& password, const QString& vault, const QString& iv) {
    std::optional<kestrim::Vault> expected;
    std::string problem;
    try {
        expected = kestrim::readVaultDocument(
            kestrim::decryptVault(password, vault.toUtf8(), iv.toUtf8()));
    } catch (const kestrim::VaultCipherError& error) {
        problem = error.what();
    }
    const kestrim::FetchedVault fetched = kestrim::openFetchedVault(
        password, QJsonObject{{QStringLiteral("vault"), vault}, {QStringLiteral("iv"), iv}});
    if (vault.isEmpty()) {
        if (fetched.status != kestrim::FetchedVault::Status::Absent)
            std::abort();
        return;
    }
    if (fetched.vault != expected ||
        (!problem.empty() && fetched.problem != QString::fromStdString(problem)))
        std::abort();
}
} // namespace

// Input: password, vault field and IV field (FuzzedDataProvider's length-prefixed strings).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string passwordBytes = input.ConsumeRandomLengthString(64);
    const std::string vault = input.ConsumeRandomLengthString();
    const std::string iv = input.ConsumeRemainingBytesAsString();
    const QString password = QString::fromUtf8(passwordBytes);
    try {
        kestrim::decryptVault(password, QByteArrayView(vault), QByteArrayView(iv));
    } catch (const kestrim::VaultCipherError&) {
    }
    openAsDecryptVaultDoes(password, QString::fromUtf8(vault), QString::fromUtf8(iv));

    const auto sealed = kestrim::encryptVault(password, vault);
    if (kestrim::decryptVault(password, sealed.vault, sealed.iv) != kestrim::sanitizeUtf8(vault))
        std::abort();
    openAsDecryptVaultDoes(password, QString::fromLatin1(sealed.vault),
                           QString::fromLatin1(sealed.iv));
    return 0;
}
