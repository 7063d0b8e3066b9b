#pragma once

#include "core/vault.h"

#include <QAbstractListModel>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kestrim {

// The home screen's vault as a list for the view: one row per entry, in vault order, with each
// entry's current code and countdown. Every change of the vault goes through this model, so that
// views follow it. The model follows its clock by itself, once a second on the clock's second
// boundaries: the countdown roles change every second, the code roles when a period starts.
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
        IdRole,       // the entry's opaque id (idAt)
        CodeRole,     // the current code, digits only
        CodeTextRole, // the current code in groups of three, "123 456"
        NextTextRole, // the following period's code, grouped the same way
        SecondsLeftRole,
        ProgressRole, // seconds left / period, 0..1
        UrgencyRole,  // an Urgency, as its number
    };

    // How close the current code is to its end.
    enum class Urgency { Normal, Warning, Danger };
    Q_ENUM(Urgency)
    static constexpr std::int64_t kWarningBelowSeconds = 11;
    static constexpr std::int64_t kDangerBelowSeconds = 6;
    static Urgency urgencyFor(std::int64_t secondsLeft);

    // Milliseconds since the epoch.
    using Clock = std::function<std::int64_t()>;

    // Reads the wall clock until setClock() gives another.
    explicit VaultListModel(Vault& vault, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The four vault operations. Out-of-range rows change nothing and return false.
    void append(TokenEntry entry);
    bool replaceAt(std::size_t row, TokenEntry entry);
    bool removeAt(std::size_t row);
    void replaceAll(std::vector<TokenEntry> entries);

    // An opaque number naming the entry at `row` for as long as it stays unchanged in the vault
    // (0 for no row): an edit gives the entry a new one, and a vault replaced as a whole keeps
    // the ids of the entries it still holds unchanged. rowOfId() finds the row again.
    quint64 idAt(std::size_t row) const { return row < m_ids.size() ? m_ids[row] : 0; }
    std::optional<std::size_t> rowOfId(quint64 id) const;

    // Codes and countdowns follow `clock` from now on (every row's time roles change at once).
    void setClock(Clock clock);
    // The moment the time roles show: the clock's reading at the last update.
    std::int64_t shownTime() const { return m_shownTime; }
    // Reads the clock and updates what changed since the last reading. The model calls it on
    // each second boundary while it has rows; a test with a fake clock calls it directly.
    void update();

private:
    void scheduleUpdate();
    void followRowCount();

    Vault& m_vault;
    // One per entry, in vault order.
    std::vector<quint64> m_ids;
    quint64 m_nextId = 1;
    Clock m_clock;
    std::int64_t m_shownTime = 0;
    QTimer m_timer;
};

} // namespace kestrim
