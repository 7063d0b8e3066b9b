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

constexpr std::array<bool, 256> kBase64Alphabet = [] {
    std::array<bool, 256> table{};
    for (char c :
         std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"))
        table[static_cast<unsigned char>(c)] = true;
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
// Decrypts ciphertext+tag into `out`, which must hold sealed.size() - kTagSize bytes.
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
    const QByteArray sealed = decodeBase64Field(vaultBase64, "vault");
    std::string plain(static_cast<std::size_t>(std::max<qsizetype>(sealed.size() - kTagSize, 0)),
                      '\0');
    openSealed(m_key, sealed, iv, plain.data());
    return sanitizeUtf8(std::move(plain));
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
    const auto invalid = [&] {
        return VaultCipherError(std::string("the field '") + fieldName + "' is not valid Base64");
    };
    const qsizetype size = field.size();
    if (size % 4 != 0)
        throw invalid();
    // An empty field's data() may be null, which memchr and the decoder must not be given.
    if (size == 0)
        return {};
    qsizetype padding = 0;
    if (size > 0 && field[size - 1] == '=')
        padding = (size > 1 && field[size - 2] == '=') ? 2 : 1;
    const auto* in = reinterpret_cast<const unsigned char*>(field.data());
    // EVP_DecodeBlock rejects other characters inside the text, but trims white space at both
    // ends and takes '=' anywhere; so '=' and the first and last quads are checked here.
    const auto strict = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            if (!kBase64Alphabet[in[i]])
                return false;
        return true;
    };
    if (!strict(0, std::min<qsizetype>(4, size - padding)) ||
        !strict(std::max<qsizetype>(size - 4, 0), size - padding) ||
        std::memchr(in, '=', static_cast<std::size_t>(size - padding)) != nullptr)
        throw invalid();
    // EVP_DecodeBlock decodes whole quads; the padding it turns into zero bytes is cut after.
    QByteArray bytes(size / 4 * 3, Qt::Uninitialized);
    const int decoded =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()), in, static_cast<int>(size));
    if (decoded < 0)
        throw invalid();
    bytes.truncate(decoded - padding);
    return bytes;
}

std::string sanitizeUtf8(std::string bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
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
    const QByteArray iv = freshIv();
    const QByteArray sealed = getEncrypter(password).encrypt(
        QByteArrayView(document.data(), qsizetype(document.size())), iv);
    return {encodeBase64(sealed), encodeBase64(iv)};
}

std::string decryptVault(const QString& password, QByteArrayView vault, QByteArrayView iv) {
    const QByteArray ivBytes = decodeBase64Field(iv, "iv");
    return getEncrypter(password).decrypt(vault, ivBytes);
}

} // namespace kestrim
