#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kestrim {

// Raised when a vault cannot be decrypted (wrong password, damaged or malformed fields)
// or when the platform's crypto fails.
class VaultCipherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// AES-256-GCM bound to one key. 128-bit tag, no additional data; the tag travels appended to
// the ciphertext. IVs of any non-zero length up to 128 bytes are accepted (12 bytes takes the
// 96-bit path of GCM, every other length the GHASH path); this app always writes 16 bytes.
class VaultCipher {
public:
    static constexpr int kKeySize = 32;
    static constexpr int kTagSize = 16;
    static constexpr int kIvSize = 16;

    explicit VaultCipher(const std::array<std::uint8_t, kKeySize>& key);
    ~VaultCipher();
    VaultCipher(const VaultCipher&) = delete;
    VaultCipher& operator=(const VaultCipher&) = delete;

    // Ciphertext followed by the tag.
    QByteArray encrypt(QByteArrayView plaintext, QByteArrayView iv) const;
    // Decrypts ciphertext+tag and checks the tag; the bytes are returned as they are.
    QByteArray decryptBytes(QByteArrayView sealed, QByteArrayView iv) const;
    // Decrypts the Base64 `vault` field; malformed UTF-8 becomes U+FFFD.
    QString decrypt(QStringView vaultBase64, QByteArrayView iv) const;

private:
    std::array<std::uint8_t, kKeySize> m_key;
};

// The cipher keyed with SHA-256 of the password's UTF-8 bytes, derived anew on every call.
VaultCipher getEncrypter(const QString& password);

// 16 bytes from OpenSSL's CSPRNG (seeded from the operating system).
QByteArray freshIv();

// Strict standard Base64 (RFC 4648 section 4, '=' padding required); throws VaultCipherError.
QByteArray decodeBase64Field(QStringView field, const char* fieldName);

// The two protocol fields of an encrypted vault.
struct EncryptedVault {
    QString vault;
    QString iv;
};

// Encrypts a vault document under a fresh IV and encodes both fields.
EncryptedVault encryptVault(const QString& password, std::string_view document);
// Decodes both fields and decrypts; throws VaultCipherError on any failure.
QString decryptVault(const QString& password, const QString& vault, const QString& iv);

} // namespace kestrim
