#pragma once

#include "cloud/vault_cipher.h"
#include "core/vault.h"
#include "support/https_test_server.h"

#include <QString>
#include <QStringList>

namespace testsupport {

// Vaults written as lists of names: each entry is named after its secret in upper case ("A" has
// secret "a").
inline QString documentOf(const QStringList& names) {
    kestrim::Vault vault;
    for (const QString& name : names)
        vault.append(kestrim::makeTokenEntry(name.toStdString(), "", "",
                                             name.toLower().toStdString(), "SHA1", "6", "30"));
    return QString::fromStdString(kestrim::writeVaultDocument(vault));
}

inline QStringList namesOf(const QString& document) {
    QStringList out;
    const auto vault = kestrim::readVaultDocument(document.toStdString());
    if (!vault)
        return {QStringLiteral("<not a vault document>")};
    for (const auto& entry : *vault)
        out << QString::fromStdString(kestrim::memberText(entry, "name"));
    return out;
}

inline QStringList namesOf(const kestrim::Vault& vault) {
    return namesOf(QString::fromStdString(kestrim::writeVaultDocument(vault)));
}

// The fake service's copy of `email`'s vault: sealed under `password` from names, and read back.
inline void putCloudNames(FakeCloudService& service, const QString& email, const QStringList& names,
                          const QString& password) {
    const auto sealed = kestrim::encryptVault(password, documentOf(names).toStdString());
    auto& account = service.accounts()[email];
    account.vault = QString::fromLatin1(sealed.vault);
    account.iv = QString::fromLatin1(sealed.iv);
}

inline QStringList cloudNamesOf(FakeCloudService& service, const QString& email,
                                const QString& password) {
    const auto& account = service.accounts()[email];
    if (!account.vault)
        return {QStringLiteral("<no vault>")};
    return namesOf(QString::fromStdString(
        kestrim::decryptVault(password, account.vault->toLatin1(), account.iv->toLatin1())));
}

// The actions sent, leaving out the question which protocol the service speaks.
inline QStringList actionsSent(FakeCloudService& service) {
    QStringList out;
    for (const auto& request : service.server().requests())
        if (request.action() != u"capabilities")
            out << request.action();
    return out;
}

} // namespace testsupport
