#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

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
    // Decrypts the Base64 `vault` field into UTF-8 text; malformed UTF-8 becomes U+FFFD.
    std::string decrypt(QByteArrayView vaultBase64, QByteArrayView iv) const;
    // Like decrypt, in the field's own buffer: the Base64 text is decoded over itself and the
    // ciphertext decrypted in place, so a large vault is never held twice. Afterwards `vault`
    // holds the decrypted bytes as they are (see isValidUtf8 and sanitizeUtf8).
    void decryptInPlace(QByteArray& vault, QByteArrayView iv) const;

private:
    std::array<std::uint8_t, kKeySize> m_key;
};

// The cipher keyed with SHA-256 of the password's UTF-8 bytes, derived anew on every call.
VaultCipher getEncrypter(const QString& password);

// 16 bytes from OpenSSL's CSPRNG (seeded from the operating system).
QByteArray freshIv();

// Standard Base64 (RFC 4648 section 4) without line breaks.
QByteArray encodeBase64(QByteArrayView bytes);
// Strict standard Base64 ('=' padding required, no other characters); throws VaultCipherError.
QByteArray decodeBase64Field(QByteArrayView field, const char* fieldName);

// Replaces every malformed UTF-8 sequence by U+FFFD, as a UTF-8 decoder would.
std::string sanitizeUtf8(std::string bytes);
// True when `bytes` is well-formed UTF-8, which sanitizeUtf8 gives back unchanged.
bool isValidUtf8(std::string_view bytes);

// The two protocol fields of an encrypted vault, as Base64 text.
struct EncryptedVault {
    QByteArray vault;
    QByteArray iv;
};

// Encrypts a vault document under a fresh IV and encodes both fields: with the key derived from
// the password (the old protocol), or with the cipher of a vault key (end-to-end accounts).
EncryptedVault encryptVault(const QString& password, std::string_view document);
EncryptedVault encryptVault(const VaultCipher& cipher, std::string_view document);
// Decodes both fields and decrypts into the document's UTF-8 text; throws VaultCipherError.
std::string decryptVault(const QString& password, QByteArrayView vault, QByteArrayView iv);
// decryptVault in the vault field's own buffer (see VaultCipher::decryptInPlace): `vault` ends up
// holding the document's bytes, not yet checked as UTF-8.
void decryptVaultInPlace(const QString& password, QByteArray& vault, QByteArrayView iv);
void decryptVaultInPlace(const VaultCipher& cipher, QByteArray& vault, QByteArrayView iv);

} // namespace kestrim
