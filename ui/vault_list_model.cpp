/*
 * Presents a vault as list rows and keeps their codes and countdowns moving with a clock. data()
 * reads m_shownTime instead of the clock, so the rows agree on one moment; update() moves that
 * moment on and announces the roles that changed. The methods that change entries keep m_ids in
 * step with the vault. Those that can change the row count end in followRowCount(), which runs the
 * timer only while there are rows.
 */
#include "ui/vault_list_model.h"

#include "core/totp.h"

#include <deque>
#include <string>
#include <unordered_map>

namespace kestrim {

namespace {

// C++ division rounds toward zero; this rounds down, so moments before the epoch fall in the right
// second: floorDiv(-1, 1000) is -1, not 0. `b` must not be 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// The number of the period containing `millis`; entries without codes have one period forever.
std::int64_t periodNumber(const TokenEntry& entry, std::int64_t millis) {
    const std::int64_t period = memberInteger(entry, member::period, kDefaultPeriod);
    // With a period of 30, 59999 ms is second 59 in period 1, and 60000 ms starts period 2.
    return period >= 1 ? floorDiv(floorDiv(millis, 1000), period) : 0;
}

// update() announces these two lists alone, so a new role that depends on time has to join one of
// them.
const QList<int> kCountdownRoles{VaultListModel::SecondsLeftRole, VaultListModel::ProgressRole,
                                 VaultListModel::UrgencyRole};
const QList<int> kCodeRoles{VaultListModel::CodeRole, VaultListModel::CodeTextRole,
                            VaultListModel::NextTextRole};

} // namespace

// m_clock has to stay declared before m_shownTime, whose first value comes from calling it.
VaultListModel::VaultListModel(Vault& vault, QObject* parent)
    : QAbstractListModel(parent)
    , m_vault(vault)
    , m_clock([] { return currentTimeMillis(); })
    , m_shownTime(m_clock()) {
    // Each firing works out the next delay afresh, so late firings do not add up.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        update();
        scheduleUpdate();
    });
}

VaultListModel::Urgency VaultListModel::urgencyFor(std::int64_t secondsLeft) {
    // The smaller limit is tested first: 11 seconds is Normal, 10 to 6 Warning, 5 and below
    // Danger.
    return secondsLeft < kDangerBelowSeconds    ? Urgency::Danger
           : secondsLeft < kWarningBelowSeconds ? Urgency::Warning
                                                : Urgency::Normal;
}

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
    case IdRole:
        return QString::number(idAt(std::size_t(index.row())));
    case CodeRole:
        return QString::fromStdString(generateTOTP(entry, m_shownTime));
    case CodeTextRole:
        return QString::fromStdString(fmt(generateTOTP(entry, m_shownTime)));
    case NextTextRole:
        return QString::fromStdString(fmt(generateNextTOTP(entry, m_shownTime)));
    case SecondsLeftRole:
        return int(timeLeft(entry, m_shownTime));
    case ProgressRole: {
        const std::int64_t period = memberInteger(entry, member::period, kDefaultPeriod);
        // With 12 of 30 seconds left this is 0.4; the test also avoids dividing by zero.
        return period >= 1 ? double(timeLeft(entry, m_shownTime)) / double(period) : 1.0;
    }
    case UrgencyRole:
        return int(urgencyFor(timeLeft(entry, m_shownTime)));
    default:
        return {};
    }
}

QHash<int, QByteArray> VaultListModel::roleNames() const {
    return {{DisplayNameRole, "displayName"},
            {UsernameRole, "username"},
            {NameRole, "name"},
            {IssuerRole, "issuer"},
            {IdRole, "entryId"},
            {CodeRole, "code"},
            {CodeTextRole, "codeText"},
            {NextTextRole, "nextText"},
            {SecondsLeftRole, "secondsLeft"},
            {ProgressRole, "progress"},
            {UrgencyRole, "urgency"}};
}

void VaultListModel::append(TokenEntry entry) {
    const int row = rowCount();
    // The row is announced before the vault grows, and its id is stored before endInsertRows(),
    // when views may read it.
    beginInsertRows({}, row, row);
    m_vault.append(std::move(entry));
    m_ids.push_back(m_nextId++);
    endInsertRows();
    followRowCount();
}

bool VaultListModel::replaceAt(std::size_t row, TokenEntry entry) {
    if (!m_vault.replaceAt(row, std::move(entry)))
        return false;
    // The new id makes rowOfId() find nothing for an id kept from before the edit.
    m_ids[row] = m_nextId++;
    emit dataChanged(index(int(row)), index(int(row)));
    return true;
}

bool VaultListModel::removeAt(std::size_t row) {
    // Checked before beginRemoveRows(), which must be followed by a real removal.
    if (row >= m_vault.size())
        return false;
    beginRemoveRows({}, int(row), int(row));
    m_vault.removeAt(row);
    m_ids.erase(m_ids.begin() + std::ptrdiff_t(row));
    endRemoveRows();
    followRowCount();
    return true;
}

void VaultListModel::replaceAll(std::vector<TokenEntry> entries) {
    // An entry still there unchanged keeps its id (the first unclaimed one among equal entries).
    std::unordered_map<std::string, std::deque<quint64>> kept;
    // Equal entries queue their ids under one dumped text. Old entries A, B, A with ids 1, 2, 3
    // and new entries A, A, C give the ids 1, 3 and a fresh one for C.
    for (std::size_t old = 0; old < m_vault.size(); ++old)
        kept[m_vault.at(old).dump()].push_back(m_ids[old]);
    std::vector<quint64> ids;
    ids.reserve(entries.size());
    for (const TokenEntry& entry : entries) {
        const auto found = kept.find(entry.dump());
        if (found != kept.end() && !found->second.empty()) {
            ids.push_back(found->second.front());
            found->second.pop_front();
        } else {
            ids.push_back(m_nextId++);
        }
    }
    beginResetModel();
    m_vault.replaceAll(std::move(entries));
    m_ids = std::move(ids);
    endResetModel();
    followRowCount();
}

std::optional<std::size_t> VaultListModel::rowOfId(quint64 id) const {
    for (std::size_t row = 0; row < m_ids.size(); ++row) {
        if (m_ids[row] == id)
            return row;
    }
    return std::nullopt;
}

void VaultListModel::setClock(Clock clock) {
    m_clock = std::move(clock);
    m_shownTime = m_clock();
    if (rowCount() > 0) {
        // Every row is announced without comparing periods, since the new clock may be far from
        // the old one.
        QList<int> roles = kCountdownRoles;
        roles += kCodeRoles;
        emit dataChanged(index(0), index(rowCount() - 1), roles);
        scheduleUpdate();
    }
}

void VaultListModel::update() {
    const std::int64_t before = m_shownTime;
    // Set before any signal, because views answer dataChanged by calling data(), which reads it.
    m_shownTime = m_clock();
    const int rows = rowCount();
    if (rows == 0)
        return;
    if (floorDiv(before, 1000) != floorDiv(m_shownTime, 1000))
        emit dataChanged(index(0), index(rows - 1), kCountdownRoles);
    // The code roles only for the rows whose period has changed, as few ranges as they form.
    int first = -1;
    // Runs one step past the last row to close a range still open there. With periods 30, 30, 60,
    // 30 and a move from second 29 to 30, rows 0 to 1 and row 3 are announced separately.
    for (int row = 0; row <= rows; ++row) {
        const bool changed =
            row < rows && periodNumber(m_vault.at(std::size_t(row)), before) !=
                              periodNumber(m_vault.at(std::size_t(row)), m_shownTime);
        if (changed && first < 0)
            first = row;
        if (!changed && first >= 0) {
            emit dataChanged(index(first), index(row - 1), kCodeRoles);
            first = -1;
        }
    }
}

void VaultListModel::scheduleUpdate() {
    // A few milliseconds past the boundary: a timer that fires a hair early would otherwise
    // show the old second once more.
    constexpr std::int64_t kPastBoundaryMs = 3;
    const std::int64_t now = m_clock();
    // At 12345 ms this is 345, so the timer waits 658 ms and is due at 13003 ms.
    const std::int64_t intoSecond = now - floorDiv(now, 1000) * 1000;
    m_timer.start(int(1000 - intoSecond + kPastBoundaryMs));
}

// Called after the insert, remove or reset has ended, since update() may send dataChanged. A timer
// already running is left alone.
void VaultListModel::followRowCount() {
    if (rowCount() == 0) {
        m_timer.stop();
    } else if (!m_timer.isActive()) {
        update(); // rows shown after a pause start from the present
        scheduleUpdate();
    }
}

} // namespace kestrim
