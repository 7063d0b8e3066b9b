#include "cloud/cloud_vault.h"

#include "cloud/vault_cipher.h"

#include <QJsonValue>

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
} // namespace

FetchedVault openFetchedVault(const QString& password, const QJsonObject& reply) {
    FetchedVault fetched;
    fetched.version = replyVersion(reply);
    const QJsonValue vaultField = reply.value(QStringLiteral("vault"));
    if (vaultField.isUndefined() || vaultField.isNull() ||
        (vaultField.isString() && vaultField.toString().isEmpty()))
        return fetched; // no stored vault (an empty string says the same as null)
    fetched.status = FetchedVault::Status::Unreadable;
    const QJsonValue ivField = reply.value(QStringLiteral("iv"));
    if (!vaultField.isString() || !ivField.isString()) {
        fetched.problem = QStringLiteral("the reply's vault or iv is not a string");
        return fetched;
    }
    try {
        fetched.vault = readVaultDocument(decryptVault(password, vaultField.toString().toUtf8(),
                                                       ivField.toString().toUtf8()));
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
