#pragma once

#include "core/vault.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace kestrim {

// The home screen's vault as a list for the view: one row per entry, in vault order. Every change
// of the vault goes through this model, so that views follow it.
class VaultListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the home screen")

public:
    enum Role {
        DisplayNameRole = Qt::UserRole + 1, // name, or issuer when the name is empty
        UsernameRole,
        NameRole,
        IssuerRole,
        IdentityRole, // secret + "_" + issuer: keeps a swipe on the right row across redraws
    };

    explicit VaultListModel(Vault& vault, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The four vault operations. Out-of-range rows change nothing and return false.
    void append(TokenEntry entry);
    bool replaceAt(std::size_t row, TokenEntry entry);
    bool removeAt(std::size_t row);
    void replaceAll(std::vector<TokenEntry> entries);

private:
    Vault& m_vault;
};

} // namespace kestrim
