#include "cloud/cloud_vault.h"

#include "cloud/vault_cipher.h"

#include <QCborMap>
#include <QCborValue>
#include <QJsonValue>
#include <openssl/crypto.h>

namespace kestrim {

namespace {
std::optional<qint64> replyVersion(const QJsonObject& reply) {
    const QJsonValue version = reply.value(QStringLiteral("version"));
    if (!version.isDouble())
        return std::nullopt;
    const double value = version.toDouble();
    // Integral, non-negative and exactly representable: anything else is not a version.
    if (value < 0 || value > 9007199254740991.0 || value != double(qint64(value)))
        return std::nullopt;
    return qint64(value);
}

// The UTF-8 bytes of a string member, in a buffer of their own, made without the UTF-16 copy
// (twice the size) that QJsonValue::toString() takes first: QCborMap shares the object's storage,
// and the CBOR encoding of a string the JSON parser kept as UTF-8 is those very bytes behind a
// short header. The bytes are the same either way; only the memory on the way differs.
QByteArray stringMemberUtf8(const QJsonObject& object, QLatin1String key) {
    QByteArray encoded = QCborMap::fromJsonObject(object).value(key).toCbor();
    // A definite-length text string: major type 3, the length inline below 24, else in the 1, 2,
    // 4 or 8 bytes that follow. Anything else is not what the encoder writes for a string.
    const auto* bytes = reinterpret_cast<const unsigned char*>(encoded.constData());
    const int additional = encoded.isEmpty() ? 0 : bytes[0] & 0x1F;
    const qsizetype header = additional < 24    ? 1
                             : additional <= 27 ? 1 + (qsizetype(1) << (additional - 24))
                                                : 0;
    quint64 length = additional < 24 ? quint64(additional) : 0;
    for (qsizetype i = 1; i < header && i < encoded.size(); ++i)
        length = length << 8 | bytes[i];
    if (encoded.isEmpty() || (bytes[0] >> 5) != 3 || header == 0 || encoded.size() < header ||
        length != quint64(encoded.size() - header))
        return object.value(key).toString().toUtf8();
    encoded.remove(0, header);
    return encoded;
}

// Wipes the decrypted document when it goes, however the parse ended.
struct WipedOnExit {
    QByteArray& bytes;
    ~WipedOnExit() { OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size())); }
};
} // namespace

FetchedVault openFetchedVault(const QString& password, const QJsonObject& reply) {
    try {
        return openFetchedVault(getEncrypter(password), reply);
    } catch (const std::exception& error) { // the platform's SHA-256 failed
        FetchedVault fetched;
        fetched.status = FetchedVault::Status::Unreadable;
        fetched.problem = QString::fromUtf8(error.what());
        return fetched;
    }
}

FetchedVault openFetchedVault(const VaultCipher& cipher, const QJsonObject& reply) {
    FetchedVault fetched;
    fetched.version = replyVersion(reply);
    const QJsonValue vaultField = reply.value(QStringLiteral("vault"));
    if (vaultField.isUndefined() || vaultField.isNull())
        return fetched; // no stored vault
    // The Base64 text, then the same buffer holds the ciphertext and at last the document, so the
    // vault is never held twice here besides the reply itself.
    QByteArray vault;
    if (vaultField.isString()) {
        vault = stringMemberUtf8(reply, QLatin1String("vault"));
        if (vault.isEmpty())
            return fetched; // an empty string says the same as null
    }
    fetched.status = FetchedVault::Status::Unreadable;
    const QJsonValue ivField = reply.value(QStringLiteral("iv"));
    if (!vaultField.isString() || !ivField.isString()) {
        fetched.problem = QStringLiteral("the reply's vault or iv is not a string");
        return fetched;
    }
    try {
        decryptVaultInPlace(cipher, vault, ivField.toString().toUtf8());
        const WipedOnExit wiped{vault};
        const std::string_view document(vault.constData(), std::size_t(vault.size()));
        fetched.vault = isValidUtf8(document)
                            ? readVaultDocument(document)
                            : readVaultDocument(sanitizeUtf8(std::string(document)));
    } catch (const std::exception& error) {
        fetched.problem = QString::fromUtf8(error.what());
        return fetched;
    }
    if (!fetched.vault) {
        fetched.problem = QStringLiteral("the decrypted cloud vault is not a vault document");
        return fetched;
    }
    fetched.status = FetchedVault::Status::Opened;
    return fetched;
}

} // namespace kestrim
