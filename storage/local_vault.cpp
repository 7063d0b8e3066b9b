#include "storage/local_vault.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrim {

namespace {
const QString kKeptAt = QStringLiteral("kept_at");
const QString kValue = QStringLiteral("value");
const QString kReason = QStringLiteral("reason");
const QString kBeforeDownload = QStringLiteral("before_download");
// Written (and removed again) only to make a locked store unlock before it is read again.
const QString kUnlockProbe = QStringLiteral("local_vault_unlock_check");
} // namespace

QString LocalVault::backupKey(int slot) {
    const QString first = QString(storekeys::local_vault_backup);
    return slot <= 1 ? first : first + QLatin1Char('_') + QString::number(slot);
}

QString LocalVault::backupRecord(const QString& value, const QString& keptAt, bool beforeDownload) {
    QJsonObject record{{kKeptAt, keptAt}, {kValue, value}};
    if (beforeDownload)
        record.insert(kReason, kBeforeDownload);
    return QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
}

namespace {
// The members of a backup record, or an empty object for a raw value.
QJsonObject recordOf(const QString& record) {
    const QJsonDocument document = QJsonDocument::fromJson(record.toUtf8());
    QJsonObject object = document.object();
    const bool reasonOk =
        object.size() == 2 || (object.size() == 3 && object.value(kReason).isString());
    if (document.isObject() && reasonOk && object.value(kValue).isString() &&
        object.value(kKeptAt).isString())
        return object;
    return {};
}
} // namespace

QString LocalVault::keptValue(const QString& record) {
    const QJsonObject object = recordOf(record);
    return object.isEmpty() ? record : object.value(kValue).toString();
}

LocalVault::LocalVault(SecretStore& store, SavedMarker marker)
    : m_store(store)
    , m_marker(std::move(marker)) {}

QCoro::Task<LocalVault::LoadResult> LocalVault::load() {
    const std::weak_ptr<const bool> alive = m_life;
    LoadResult result;
    const StoreReply reply = co_await m_store.read(storekeys::local_vault);
    if (alive.expired())
        co_return result;
    if (reply.failed()) {
        m_state = State::Unavailable;
        result.problem = QStringLiteral("Could not read the stored vault: ") + reply.error;
        co_return result;
    }
    if (reply.notFound()) {
        if (m_marker.savedBefore && m_marker.savedBefore()) {
            m_state = State::Unavailable;
            result.problem = QStringLiteral(
                "A vault was saved before but the store has none (locked or unavailable)");
            co_return result;
        }
        // A first start, as far as anything can tell: a locked store looks the same, which is
        // why the first save reads again before it writes.
        m_seenStored = false;
        m_state = State::Writable;
        result.vault = Vault{};
        co_return result;
    }
    if (auto vault = readVaultDocument(reply.value.toStdString())) {
        m_seenStored = true;
        m_state = State::Writable;
        result.vault = std::move(vault);
        co_return result;
    }
    const bool kept = co_await keepAside(reply.value);
    if (alive.expired())
        co_return result;
    if (!kept) {
        m_state = State::Unavailable;
        result.problem = QStringLiteral("The stored vault is not a vault document and could not "
                                        "be kept aside");
        co_return result;
    }
    // The unreadable value is safe in its slot; the run starts over with an empty vault.
    m_seenStored = true;
    m_state = State::Writable;
    result.vault = Vault{};
    result.keptAside = true;
    result.problem = QStringLiteral("The stored vault is not a vault document; it was kept under a "
                                    "backup key");
    co_return result;
}

QCoro::Task<bool> LocalVault::keepAside(QString value) {
    const std::weak_ptr<const bool> alive = m_life;
    for (int slot = 1; slot <= kBackupSlots; ++slot) {
        const QString key = backupKey(slot);
        const StoreReply existing = co_await m_store.read(key);
        if (alive.expired() || existing.failed())
            co_return false;
        if (existing.ok()) {
            if (keptValue(existing.value) == value)
                co_return true; // kept by an earlier run already
            continue;
        }
        const QString record =
            backupRecord(value, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        const StoreReply written = co_await m_store.write(key, record);
        co_return written.ok();
    }
    co_return false; // every slot holds another value: none is overwritten
}

QCoro::Task<bool> LocalVault::keepCopy(const Vault& vault) {
    const std::weak_ptr<const bool> alive = m_life;
    const QString record =
        backupRecord(QString::fromStdString(writeVaultDocument(vault)),
                     QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), true);
    std::optional<int> oldestSlot;
    QString oldestTime;
    for (int slot = 1; slot <= kBackupSlots; ++slot) {
        const StoreReply existing = co_await m_store.read(backupKey(slot));
        if (alive.expired() || existing.failed())
            co_return false;
        if (existing.notFound()) {
            oldestSlot = slot;
            break;
        }
        const QJsonObject kept = recordOf(existing.value);
        if (kept.value(kReason).toString() != kBeforeDownload)
            continue; // kept aside, or written by hand: never replaced
        const QString keptAt = kept.value(kKeptAt).toString();
        if (!oldestSlot || keptAt < oldestTime) {
            oldestSlot = slot;
            oldestTime = keptAt;
        }
    }
    if (!oldestSlot)
        co_return false;
    const StoreReply written = co_await m_store.write(backupKey(*oldestSlot), record);
    co_return !alive.expired() && written.ok();
}

QCoro::Task<LocalVault::SaveResult> LocalVault::save(const Vault& vault) {
    using Status = SaveResult::Status;
    if (!writable())
        co_return SaveResult{Status::Refused, {}, {}};
    const std::weak_ptr<const bool> alive = m_life;
    const SaveResult gone{Status::Failed, QStringLiteral("closed"), {}};

    if (!m_seenStored) {
        // The start found nothing. A locked store says the same, and unlocks (asking the user)
        // on a write: unlock it with a small write of its own, then look again before writing
        // over whatever it may hold.
        const StoreReply probe = co_await m_store.write(kUnlockProbe, QStringLiteral("1"));
        if (alive.expired())
            co_return gone;
        if (!probe.ok())
            co_return SaveResult{Status::Failed, probe.error, {}};
        const StoreReply again = co_await m_store.read(storekeys::local_vault);
        if (alive.expired())
            co_return gone;
        co_await m_store.remove(kUnlockProbe);
        if (alive.expired())
            co_return gone;
        if (again.failed())
            co_return SaveResult{Status::Failed, again.error, {}};
        if (!m_seenStored && again.ok()) {
            auto stored = readVaultDocument(again.value.toStdString());
            if (!stored) {
                const bool kept = co_await keepAside(again.value);
                if (alive.expired())
                    co_return gone;
                if (!kept) {
                    m_state = State::Unavailable;
                    co_return SaveResult{Status::Refused, {}, {}};
                }
                stored = Vault{};
            }
            m_seenStored = true;
            co_return SaveResult{Status::FoundStored, {}, std::move(stored)};
        }
        m_seenStored = true;
    }

    // Taken only now, after every wait: saves started earlier may finish their waits after a
    // later one has written, and must not write an older vault over it.
    const QString document = QString::fromStdString(writeVaultDocument(vault));
    const StoreReply written = co_await m_store.write(storekeys::local_vault, document);
    if (alive.expired())
        co_return gone;
    if (!written.ok())
        co_return SaveResult{Status::Failed, written.error, {}};
    if (m_marker.noteSaved)
        m_marker.noteSaved();
    co_return SaveResult{Status::Saved, {}, {}};
}

} // namespace kestrim
