// The two Base64 fields of a cloud vault through decryption: any password and fields either
// decrypt or raise VaultCipherError (anything else escapes and stops the fuzzer); and any
// document encrypted under a password decrypts back to its text, malformed UTF-8 replaced.
#include "cloud/vault_cipher.h"

#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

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

    const auto sealed = kestrim::encryptVault(password, vault);
    if (kestrim::decryptVault(password, sealed.vault, sealed.iv) != kestrim::sanitizeUtf8(vault))
        std::abort();
    return 0;
}
