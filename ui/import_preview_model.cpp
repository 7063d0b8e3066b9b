/*
 * Holds the accounts found by an import as a flat list, each row pairing an entry with its check
 * mark and a flag for one already known. reset() replaces all rows at once. Later changes pass
 * through setChecked(), which keeps the row signal and the checked count in step. checkedEntries()
 * reads the choice back out.
 */
#include "ui/import_preview_model.h"

#include <algorithm>

namespace kestrim {

ImportPreviewModel::ImportPreviewModel(QObject* parent)
    : QAbstractListModel(parent) {}

int ImportPreviewModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a row is being asked for children; a flat list has none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ImportPreviewModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows.at(std::size_t(index.row()));
    switch (role) {
    case NameRole:
        return QString::fromStdString(memberText(row.entry, member::name));
    case UsernameRole:
        return QString::fromStdString(memberText(row.entry, member::username));
    case DomainRole:
        return QString::fromStdString(memberText(row.entry, member::issuer));
    case CheckedRole:
        return row.checked;
    case ExistingRole:
        return row.existing;
    default:
        return {};
    }
}

// Only the check mark can be edited. An index that passes the test returns true even when the
// value was already set.
bool ImportPreviewModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != CheckedRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return false;
    setChecked(index.row(), value.toBool());
    return true;
}

QHash<int, QByteArray> ImportPreviewModel::roleNames() const {
    return {{NameRole, "name"},
            {UsernameRole, "username"},
            {DomainRole, "domain"},
            {CheckedRole, "checked"},
            {ExistingRole, "existing"}};
}

void ImportPreviewModel::reset(std::vector<TokenEntry> entries, const std::vector<bool>& existing) {
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A flag list shorter than the entries leaves the rest unknown: three entries with flags
        // {false, true} give rows checked, unchecked, checked.
        const bool known = i < existing.size() && existing[i];
        m_rows.push_back({std::move(entries[i]), !known, known});
    }
    endResetModel();
    emit checkedCountChanged();
}

void ImportPreviewModel::clear() {
    reset({}, {});
}

void ImportPreviewModel::setChecked(int row, bool checked) {
    // Setting the value a row already has stops here, so no signal goes out and a two-way binding
    // cannot loop.
    if (row < 0 || std::size_t(row) >= m_rows.size() || m_rows[std::size_t(row)].checked == checked)
        return;
    m_rows[std::size_t(row)].checked = checked;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {CheckedRole});
    emit checkedCountChanged();
}

void ImportPreviewModel::toggle(int row) {
    if (row >= 0 && std::size_t(row) < m_rows.size())
        setChecked(row, !m_rows[std::size_t(row)].checked);
}

int ImportPreviewModel::checkedCount() const {
    return int(
        std::count_if(m_rows.cbegin(), m_rows.cend(), [](const Row& row) { return row.checked; }));
}

// Copies the entries, so the rows stay as they are until reset() or clear().
std::vector<TokenEntry> ImportPreviewModel::checkedEntries() const {
    std::vector<TokenEntry> entries;
    for (const Row& row : m_rows) {
        if (row.checked)
            entries.push_back(row.entry);
    }
    return entries;
}

} // namespace kestrim
