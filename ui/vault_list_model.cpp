#include "ui/vault_list_model.h"

namespace kestrim {

VaultListModel::VaultListModel(Vault& vault, QObject* parent)
    : QAbstractListModel(parent)
    , m_vault(vault) {}

int VaultListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_vault.size());
}

QVariant VaultListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TokenEntry& entry = m_vault.at(std::size_t(index.row()));
    const auto text = [&](const char* member) {
        return QString::fromStdString(memberText(entry, member));
    };
    switch (role) {
    case DisplayNameRole: {
        const QString name = text(member::name);
        return name.isEmpty() ? text(member::issuer) : name;
    }
    case UsernameRole:
        return text(member::username);
    case NameRole:
        return text(member::name);
    case IssuerRole:
        return text(member::issuer);
    case IdentityRole:
        return text(member::secret) + QLatin1Char('_') + text(member::issuer);
    default:
        return {};
    }
}

QHash<int, QByteArray> VaultListModel::roleNames() const {
    return {{DisplayNameRole, "displayName"},
            {UsernameRole, "username"},
            {NameRole, "name"},
            {IssuerRole, "issuer"},
            {IdentityRole, "identity"}};
}

void VaultListModel::append(TokenEntry entry) {
    const int row = rowCount();
    beginInsertRows({}, row, row);
    m_vault.append(std::move(entry));
    endInsertRows();
}

bool VaultListModel::replaceAt(std::size_t row, TokenEntry entry) {
    if (!m_vault.replaceAt(row, std::move(entry)))
        return false;
    emit dataChanged(index(int(row)), index(int(row)));
    return true;
}

bool VaultListModel::removeAt(std::size_t row) {
    if (row >= m_vault.size())
        return false;
    beginRemoveRows({}, int(row), int(row));
    m_vault.removeAt(row);
    endRemoveRows();
    return true;
}

void VaultListModel::replaceAll(std::vector<TokenEntry> entries) {
    beginResetModel();
    m_vault.replaceAll(std::move(entries));
    endResetModel();
}

} // namespace kestrim
