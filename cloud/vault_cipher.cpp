#include "cloud/vault_cipher.h"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace kestrim {

namespace {

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// Fetched once: fetching per call costs more than encrypting a small vault.
const EVP_CIPHER* aes256Gcm() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher)
        throw VaultCipherError("AES-256-GCM is not available");
    return cipher;
}

const EVP_MD* sha256() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!md)
        throw VaultCipherError("SHA-256 is not available");
    return md;
}

// GCM needs the IV length declared before key and IV are set; otherwise OpenSSL silently
// uses the 12-byte default and produces a different ciphertext and tag.
CipherContext startGcm(const std::array<std::uint8_t, VaultCipher::kKeySize>& key,
                       QByteArrayView iv, bool encrypt) {
    if (iv.isEmpty())
        throw VaultCipherError("the IV is empty");
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx || !EVP_CipherInit_ex2(ctx.get(), aes256Gcm(), nullptr, nullptr, encrypt ? 1 : 0,
                                    nullptr) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()),
                            nullptr) <= 0 ||
        !EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(),
                            reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0,
                            nullptr))
        throw VaultCipherError("the IV length is not supported");
    return ctx;
}

int isBase64Char(char16_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
}

} // namespace

VaultCipher::VaultCipher(const std::array<std::uint8_t, kKeySize>& key) : m_key(key) {}

VaultCipher::~VaultCipher() { OPENSSL_cleanse(m_key.data(), m_key.size()); }

QByteArray VaultCipher::encrypt(QByteArrayView plaintext, QByteArrayView iv) const {
    CipherContext ctx = startGcm(m_key, iv, true);
    QByteArray out(plaintext.size() + kTagSize, Qt::Uninitialized);
    auto* outData = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int finalWritten = 0;
    if (!EVP_EncryptUpdate(ctx.get(), outData, &written,
                           reinterpret_cast<const unsigned char*>(plaintext.data()),
                           static_cast<int>(plaintext.size())) ||
        !EVP_EncryptFinal_ex(ctx.get(), outData + written, &finalWritten) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                            outData + written + finalWritten) <= 0)
        throw VaultCipherError("encryption failed");
    return out;
}

QByteArray VaultCipher::decryptBytes(QByteArrayView sealed, QByteArrayView iv) const {
    if (sealed.size() < kTagSize)
        throw VaultCipherError("the encrypted vault is shorter than its 16-byte tag");
    CipherContext ctx = startGcm(m_key, iv, false);
    const qsizetype cipherSize = sealed.size() - kTagSize;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    QByteArray plain(cipherSize, Qt::Uninitialized);
    auto* outData = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0;
    int finalWritten = 0;
    if (!EVP_DecryptUpdate(ctx.get(), outData, &written, in, static_cast<int>(cipherSize)) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                            const_cast<unsigned char*>(in + cipherSize)) <= 0)
        throw VaultCipherError("decryption failed");
    // The final step compares the tag in constant time.
    if (EVP_DecryptFinal_ex(ctx.get(), outData + written, &finalWritten) <= 0) {
        OPENSSL_cleanse(plain.data(), static_cast<std::size_t>(plain.size()));
        throw VaultCipherError("the authentication tag does not match (wrong password or "
                               "damaged data)");
    }
    return plain;
}

QString VaultCipher::decrypt(QStringView vaultBase64, QByteArrayView iv) const {
    QByteArray plain = decryptBytes(decodeBase64Field(vaultBase64, "vault"), iv);
    QString text = QString::fromUtf8(plain); // malformed sequences become U+FFFD
    OPENSSL_cleanse(plain.data(), static_cast<std::size_t>(plain.size()));
    return text;
}

VaultCipher getEncrypter(const QString& password) {
    QByteArray utf8 = password.toUtf8();
    struct Wiped {
        std::array<std::uint8_t, VaultCipher::kKeySize> bytes{};
        QByteArray& utf8;
        ~Wiped() {
            OPENSSL_cleanse(bytes.data(), bytes.size());
            OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
        }
    } key{{}, utf8};
    unsigned int size = 0;
    if (!EVP_Digest(utf8.constData(), static_cast<std::size_t>(utf8.size()), key.bytes.data(),
                    &size, sha256(), nullptr) ||
        size != key.bytes.size())
        throw VaultCipherError("key derivation failed");
    return VaultCipher(key.bytes);
}

QByteArray freshIv() {
    QByteArray iv(VaultCipher::kIvSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), static_cast<int>(iv.size())) != 1)
        throw VaultCipherError("the secure random source failed");
    return iv;
}

QByteArray decodeBase64Field(QStringView field, const char* fieldName) {
    const auto invalid = [&] {
        return VaultCipherError(std::string("the field '") + fieldName + "' is not valid Base64");
    };
    const qsizetype size = field.size();
    if (size % 4 != 0)
        throw invalid();
    qsizetype padding = 0;
    if (size > 0 && field[size - 1] == u'=')
        padding = (size > 1 && field[size - 2] == u'=') ? 2 : 1;
    QByteArray ascii(size, Qt::Uninitialized);
    char* out = ascii.data();
    for (qsizetype i = 0; i < size - padding; ++i) {
        const char16_t c = field[i].unicode();
        if (!isBase64Char(c))
            throw invalid();
        out[i] = static_cast<char>(c);
    }
    for (qsizetype i = size - padding; i < size; ++i)
        out[i] = '=';
    // EVP_DecodeBlock decodes whole quads; the padding it turns into zero bytes is cut after.
    QByteArray bytes(size / 4 * 3, Qt::Uninitialized);
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                        reinterpret_cast<const unsigned char*>(ascii.constData()),
                                        static_cast<int>(size));
    if (decoded < 0)
        throw invalid();
    bytes.truncate(decoded - padding);
    return bytes;
}

EncryptedVault encryptVault(const QString& password, std::string_view document) {
    const QByteArray iv = freshIv();
    const QByteArray sealed =
        getEncrypter(password).encrypt(QByteArrayView(document.data(), qsizetype(document.size())), iv);
    return {QString::fromLatin1(sealed.toBase64()), QString::fromLatin1(iv.toBase64())};
}

QString decryptVault(const QString& password, const QString& vault, const QString& iv) {
    const QByteArray ivBytes = decodeBase64Field(iv, "iv");
    return getEncrypter(password).decrypt(vault, ivBytes);
}

} // namespace kestrim
