#include "cloud/vault_cipher.h"

#include <algorithm>
#include <cstring>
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
    if (!ctx ||
        !EVP_CipherInit_ex2(ctx.get(), aes256Gcm(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()),
                            nullptr) <= 0 ||
        !EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(),
                            reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0,
                            nullptr))
        throw VaultCipherError("the IV length is not supported");
    return ctx;
}

// The value of each Base64 character of the standard alphabet, -1 for every other byte.
constexpr std::array<signed char, 256> kBase64Values = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
}();

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is malformed
// (truncated, overlong, a surrogate, or above U+10FFFF).
std::size_t validSequenceLength(const unsigned char* s, std::size_t i, std::size_t size) {
    const unsigned char c = s[i];
    auto cont = [&](std::size_t k) { return i + k < size && (s[i + k] & 0xC0) == 0x80; };
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        if ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] > 0x9F))
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        if ((c == 0xF0 && s[i + 1] < 0x90) || (c == 0xF4 && s[i + 1] > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

// How many leading bytes of `s` are well-formed UTF-8.
std::size_t validUtf8Prefix(const unsigned char* s, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        // Skip ASCII eight bytes at a time; vault documents are mostly ASCII.
        std::uint64_t word;
        if (i + 8 <= size && (std::memcpy(&word, s + i, 8), (word & 0x8080808080808080ull) == 0)) {
            i += 8;
            continue;
        }
        const std::size_t length = validSequenceLength(s, i, size);
        if (length == 0)
            break;
        i += length;
    }
    return i;
}

// Strict standard Base64 ('=' padding required, no other characters) decoded into `out`, which
// may be the field's own first byte: each quad is read before its three bytes are written, and
// they land no further on than the quad began. Returns the decoded size; throws
// VaultCipherError. Bits left over in the last quad are ignored, as every decoder does.
qsizetype decodeBase64Into(QByteArrayView field, char* out, const char* fieldName) {
    const auto invalid = [&] {
        return VaultCipherError(std::string("the field '") + fieldName + "' is not valid Base64");
    };
    const qsizetype size = field.size();
    if (size % 4 != 0)
        throw invalid();
    if (size == 0)
        return 0;
    qsizetype padding = 0;
    if (field[size - 1] == '=')
        padding = field[size - 2] == '=' ? 2 : 1;
    const auto* in = reinterpret_cast<const unsigned char*>(field.data());
    // A character's value, with the sign bit set for anything outside the alphabet.
    const auto value = [](unsigned char c) { return std::uint32_t(kBase64Values[c]); };
    constexpr std::uint32_t kInvalid = 0x80000000u;
    char* o = out;
    for (const unsigned char *p = in, *end = in + size - (padding ? 4 : 0); p < end;
         p += 4, o += 3) {
        const std::uint32_t a = value(p[0]), b = value(p[1]), c = value(p[2]), d = value(p[3]);
        if ((a | b | c | d) & kInvalid)
            throw invalid();
        const std::uint32_t bits = a << 18 | b << 12 | c << 6 | d;
        o[0] = char(bits >> 16);
        o[1] = char(bits >> 8);
        o[2] = char(bits);
    }
    if (padding) {
        const unsigned char* p = in + size - 4;
        const std::uint32_t a = value(p[0]), b = value(p[1]), c = padding == 1 ? value(p[2]) : 0;
        if ((a | b | c) & kInvalid)
            throw invalid();
        const std::uint32_t bits = a << 18 | b << 12 | c << 6;
        *o++ = char(bits >> 16);
        if (padding == 1)
            *o++ = char(bits >> 8);
    }
    return o - out;
}

} // namespace

VaultCipher::VaultCipher(const std::array<std::uint8_t, kKeySize>& key)
    : m_key(key) {}

VaultCipher::~VaultCipher() {
    OPENSSL_cleanse(m_key.data(), m_key.size());
}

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

namespace {
// Decrypts ciphertext+tag into `out`, which must hold sealed.size() - kTagSize bytes. `out` may
// be sealed.data() itself: the EVP interface decrypts in place, and the tag after the ciphertext
// is left where it is.
void openSealed(const std::array<std::uint8_t, VaultCipher::kKeySize>& key, QByteArrayView sealed,
                QByteArrayView iv, char* out) {
    constexpr int tagSize = VaultCipher::kTagSize;
    if (sealed.size() < tagSize)
        throw VaultCipherError("the encrypted vault is shorter than its 16-byte tag");
    CipherContext ctx = startGcm(key, iv, false);
    const qsizetype cipherSize = sealed.size() - tagSize;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    auto* outData = reinterpret_cast<unsigned char*>(out);
    int written = 0;
    int finalWritten = 0;
    if (!EVP_DecryptUpdate(ctx.get(), outData, &written, in, static_cast<int>(cipherSize)) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize,
                            const_cast<unsigned char*>(in + cipherSize)) <= 0)
        throw VaultCipherError("decryption failed");
    // The final step compares the tag in constant time.
    if (EVP_DecryptFinal_ex(ctx.get(), outData + written, &finalWritten) <= 0) {
        OPENSSL_cleanse(out, static_cast<std::size_t>(cipherSize));
        throw VaultCipherError("the authentication tag does not match (wrong password or "
                               "damaged data)");
    }
}
} // namespace

QByteArray VaultCipher::decryptBytes(QByteArrayView sealed, QByteArrayView iv) const {
    QByteArray plain(std::max<qsizetype>(sealed.size() - kTagSize, 0), Qt::Uninitialized);
    openSealed(m_key, sealed, iv, plain.data());
    return plain;
}

std::string VaultCipher::decrypt(QByteArrayView vaultBase64, QByteArrayView iv) const {
    // Decoded and decrypted in one buffer: the plaintext overwrites the ciphertext it comes from.
    std::string plain(static_cast<std::size_t>(vaultBase64.size() / 4 * 3), '\0');
    plain.resize(static_cast<std::size_t>(decodeBase64Into(vaultBase64, plain.data(), "vault")));
    const QByteArrayView sealed(plain.data(), qsizetype(plain.size()));
    openSealed(m_key, sealed, iv, plain.data());
    plain.resize(plain.size() - kTagSize);
    return sanitizeUtf8(std::move(plain));
}

void VaultCipher::decryptInPlace(QByteArray& vault, QByteArrayView iv) const {
    char* data = vault.data(); // the buffer is made the field's own first, if it was shared
    vault.truncate(decodeBase64Into(QByteArrayView(data, vault.size()), data, "vault"));
    vault.squeeze(); // gives back the quarter the Base64 text took beyond its bytes
    data = vault.data();
    openSealed(m_key, QByteArrayView(data, vault.size()), iv, data);
    vault.truncate(vault.size() - kTagSize);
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

QByteArray encodeBase64(QByteArrayView bytes) {
    QByteArray out((bytes.size() + 2) / 3 * 4, Qt::Uninitialized);
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    return out;
}

QByteArray decodeBase64Field(QByteArrayView field, const char* fieldName) {
    QByteArray bytes(field.size() / 4 * 3, Qt::Uninitialized);
    bytes.truncate(decodeBase64Into(field, bytes.data(), fieldName));
    return bytes;
}

bool isValidUtf8(std::string_view bytes) {
    return validUtf8Prefix(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) ==
           bytes.size();
}

std::string sanitizeUtf8(std::string bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = validUtf8Prefix(s, size);
    if (i == size)
        return bytes; // the usual case: already valid
    std::string out(bytes, 0, i);
    while (i < size) {
        const std::size_t length = validSequenceLength(s, i, size);
        if (length > 0) {
            out.append(bytes, i, length);
            i += length;
            continue;
        }
        // One U+FFFD per maximal invalid subpart: skip a lead byte and the continuation
        // bytes that could still have belonged to it.
        out += "\xEF\xBF\xBD";
        const unsigned char c = s[i++];
        std::size_t expected = c >= 0xF0 && c <= 0xF4   ? 3
                               : c >= 0xE0 && c <= 0xEF ? 2
                               : c >= 0xC2 && c <= 0xDF ? 1
                                                        : 0;
        for (std::size_t k = 0; k < expected && i < size && (s[i] & 0xC0) == 0x80; ++k) {
            // Stop where the prefix stops being extendable (overlong / surrogate / too large).
            if (k == 0 && ((c == 0xE0 && s[i] < 0xA0) || (c == 0xED && s[i] > 0x9F) ||
                           (c == 0xF0 && s[i] < 0x90) || (c == 0xF4 && s[i] > 0x8F)))
                break;
            ++i;
        }
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return out;
}

EncryptedVault encryptVault(const QString& password, std::string_view document) {
    return encryptVault(getEncrypter(password), document);
}

EncryptedVault encryptVault(const VaultCipher& cipher, std::string_view document) {
    const QByteArray iv = freshIv();
    const QByteArray sealed =
        cipher.encrypt(QByteArrayView(document.data(), qsizetype(document.size())), iv);
    return {encodeBase64(sealed), encodeBase64(iv)};
}

std::string decryptVault(const QString& password, QByteArrayView vault, QByteArrayView iv) {
    const QByteArray ivBytes = decodeBase64Field(iv, "iv");
    return getEncrypter(password).decrypt(vault, ivBytes);
}

void decryptVaultInPlace(const QString& password, QByteArray& vault, QByteArrayView iv) {
    decryptVaultInPlace(getEncrypter(password), vault, iv);
}

void decryptVaultInPlace(const VaultCipher& cipher, QByteArray& vault, QByteArrayView iv) {
    const QByteArray ivBytes = decodeBase64Field(iv, "iv");
    cipher.decryptInPlace(vault, ivBytes);
}

} // namespace kestrim
