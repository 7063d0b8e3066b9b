#pragma once

#include "core/token_entry.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace kestrim {

// The accounts an import found, as the preview lists them: each with its service, user and
// domain (for the logo), whether it is checked, and whether the vault already holds its secret.
// Accounts already there start unchecked, the others checked.
class ImportPreviewModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the import controller")
    Q_PROPERTY(int checkedCount READ checkedCount NOTIFY checkedCountChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        UsernameRole,
        DomainRole,
        CheckedRole,
        ExistingRole, // the vault (or an earlier account of this import) holds the same secret
    };

    explicit ImportPreviewModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    // `existing` has one flag per entry (missing ones count as false).
    void reset(std::vector<TokenEntry> entries, const std::vector<bool>& existing);
    void clear();

    Q_INVOKABLE void setChecked(int row, bool checked);
    Q_INVOKABLE void toggle(int row);
    int checkedCount() const;
    // The checked entries, in the order they were found.
    std::vector<TokenEntry> checkedEntries() const;

signals:
    void checkedCountChanged();

private:
    struct Row {
        TokenEntry entry;
        bool checked = true;
        bool existing = false;
    };
    std::vector<Row> m_rows;
};

} // namespace kestrim
