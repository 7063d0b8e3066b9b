#include "ui/vault_session.h"

#include "platform/preferences.h"
#include "ui/ui_log.h"

#include <QPointer>
#include <QScopeGuard>
#include <chrono>

namespace kestrim {

namespace {

// (A plain function, not a lambda: the task outlives whoever asked for it.)
QCoro::Task<SyncRecords::Reply> recordReply(QCoro::Task<StoreReply> task) {
    const StoreReply reply = co_await std::move(task);
    switch (reply.status) {
    case StoreReply::Status::Ok:
        co_return SyncRecords::Reply{SyncRecords::Reply::Status::Ok, reply.value, {}};
    case StoreReply::Status::NotFound:
        co_return SyncRecords::Reply{SyncRecords::Reply::Status::NotFound, {}, {}};
    case StoreReply::Status::Failed:
        break;
    }
    co_return SyncRecords::Reply{SyncRecords::Reply::Status::Failed, {}, reply.error};
}

// Counts `task` among the writes in flight until it has finished.
QCoro::Task<SyncRecords::Reply> counted(QCoro::Task<SyncRecords::Reply> task,
                                        std::shared_ptr<StoredSyncRecords::Writes> writes) {
    ++writes->count;
    if (writes->changed)
        writes->changed();
    SyncRecords::Reply reply = co_await std::move(task);
    --writes->count;
    if (writes->changed)
        writes->changed();
    co_return reply;
}

LocalVault::SavedMarker savedMarker(Preferences& preferences) {
    return {[&preferences] {
                return preferences.boolValue(QString::fromLatin1(Preferences::kVaultSaved))
                    .value_or(false);
            },
            [&preferences] {
                return preferences.setBool(QString::fromLatin1(Preferences::kVaultSaved), true);
            }};
}

UnconfirmedChangesMarker unconfirmedMarker(Preferences& preferences) {
    return {[&preferences] {
                return preferences.boolValue(QString::fromLatin1(Preferences::kCloudChangesPending))
                    .value_or(false);
            },
            [&preferences](bool pending) {
                return preferences.setBool(QString::fromLatin1(Preferences::kCloudChangesPending),
                                           pending);
            }};
}

} // namespace

StoredSyncRecords::StoredSyncRecords(SecretStore& store, std::function<void()> writesChanged)
    : m_store(store) {
    m_writes->changed = std::move(writesChanged);
}

QCoro::Task<SyncRecords::Reply> StoredSyncRecords::read(QString key) {
    return recordReply(m_store.read(std::move(key)));
}

QCoro::Task<SyncRecords::Reply> StoredSyncRecords::write(QString key,
                                                         std::optional<QString> value) {
    if (value)
        return counted(recordReply(m_store.write(std::move(key), std::move(*value))), m_writes);
    return counted(recordReply(m_store.remove(std::move(key))), m_writes);
}

VaultSession::VaultSession(SecretStore& store, Preferences& preferences, const ApiClient* api,
                           QObject* parent)
    : QObject(parent)
    , m_local(store, savedMarker(preferences))
    , m_records(store,
                [self = QPointer<VaultSession>(this)] {
                    if (self)
                        emit self->pendingSavesChanged();
                })
    , m_sync(m_engineAccess, m_records, unconfirmedMarker(preferences), api) {
    m_saveRetry.setSingleShot(true);
    connect(&m_saveRetry, &QTimer::timeout, this, [this] {
        if (m_unsaved && m_local.writable())
            write(); // runs on by itself; a failure arms the timer again
    });
}

VaultSession::~VaultSession() = default;

void VaultSession::start() {
    if (m_loadState != LoadState::NotStarted)
        return;
    startUp(); // runs on by itself; results reach the screens through the signals
}

QCoro::Task<> VaultSession::startUp() {
    QPointer<VaultSession> self(this);
    const bool loaded = co_await load();
    if (!self || !loaded)
        co_return;
    co_await m_sync.resumeSession();
}

QCoro::Task<bool> VaultSession::load() {
    QPointer<VaultSession> self(this);
    m_loadState = LoadState::Loading;
    const LocalVault::LoadResult loaded = co_await m_local.load();
    if (!self)
        co_return false;
    m_loadState = LoadState::Done;
    emit localVaultChanged();
    if (!loaded.problem.isEmpty())
        qCWarning(lcUi).noquote() << loaded.problem;
    if (!loaded.vault)
        co_return false; // the home screen says so for as long as it lasts (retryLoad)
    if (loaded.keptAside)
        emit keptAside();

    // Saves wait for the read (see save()); entries the user added meanwhile are saved now,
    // behind the stored ones.
    const bool addedMeanwhile = !m_vault.empty();
    std::vector<TokenEntry> entries = loaded.vault->entries();
    entries.insert(entries.end(), m_vault.begin(), m_vault.end());
    m_model.replaceAll(std::move(entries));
    emit vaultChanged();
    if (addedMeanwhile)
        save();
    co_return true;
}

void VaultSession::retryLoad() {
    if (m_loadState == LoadState::Loading || !storedVaultUnavailable())
        return;
    // (A lambda coroutine must not capture: the task holds `this` through its argument.)
    [](VaultSession* session) -> QCoro::Task<> {
        QPointer<VaultSession> self(session);
        const bool loaded = co_await session->load();
        if (self && loaded && !session->m_sync.signedIn())
            co_await session->m_sync.resumeSession();
    }(this);
}

void VaultSession::EngineAccess::replaceEntries(std::vector<TokenEntry> entries) {
    m_session.m_model.replaceAll(std::move(entries));
    emit m_session.vaultChanged();
}

QCoro::Task<bool> VaultSession::write() {
    QPointer<VaultSession> self(this);
    ++m_pendingSaves;
    emit pendingSavesChanged();
    const auto done = qScopeGuard([self] {
        if (self) {
            --self->m_pendingSaves;
            emit self->pendingSavesChanged();
        }
    });
    LocalVault::SaveResult result = co_await m_local.save(m_vault);
    if (!self)
        co_return false;
    if (result.status == LocalVault::SaveResult::Status::FoundStored) {
        // The store held a vault this run had not read (a keyring locked at start that
        // unlocked for this write): keep it, with what this run added behind it.
        qCWarning(lcUi) << "The store held a vault this run had not read; merging it";
        m_model.replaceAll(
            mergeMissingEntries(result.stored->entries(), m_vault.entries()).entries);
        emit vaultChanged();
        result = co_await m_local.save(m_vault);
        if (!self)
            co_return false;
    }
    if (result.status == LocalVault::SaveResult::Status::Saved) {
        // Every write takes the whole vault: what an earlier failure left unsaved is in now.
        setUnsaved(false);
        co_return true;
    }
    if (result.status == LocalVault::SaveResult::Status::Refused) {
        qCWarning(lcUi) << "Not saving: the stored vault could not be read in this run";
        emit localVaultChanged();
    } else {
        qCWarning(lcUi).noquote() << "Could not save the vault:" << result.error;
        setUnsaved(true);
    }
    co_return false;
}

void VaultSession::setUnsaved(bool unsaved) {
    // Retried after 2 s, then twice as long each time up to a minute: a locked keyring may ask
    // the user on every write.
    constexpr std::chrono::milliseconds kFirstRetry{2000};
    constexpr std::chrono::milliseconds kLongestRetry{60000};
    if (unsaved) {
        const auto next =
            m_unsaved ? std::min(kLongestRetry, m_saveRetry.intervalAsDuration() * 2) : kFirstRetry;
        m_saveRetry.start(next);
    } else {
        m_saveRetry.stop();
    }
    if (m_unsaved == unsaved)
        return;
    m_unsaved = unsaved;
    emit unsavedChangesChanged();
}

QCoro::Task<bool> VaultSession::save() {
    QPointer<VaultSession> self(this);
    if (storedVaultUnavailable()) {
        qCWarning(lcUi) << "Not saving: the stored vault could not be read in this run";
        emit saveFailed();
        co_return false;
    }
    m_sync.noteLocalChange();
    if (m_loadState != LoadState::Done)
        co_return true; // writing now could replace a vault not read yet; the load saves afterwards
    const bool saved = co_await write();
    if (!self)
        co_return false;
    if (!saved) {
        emit saveFailed();
        co_return false;
    }
    if (m_sync.signedIn())
        m_sync.upload(); // runs on by itself
    emit vaultChanged();
    co_return true;
}

void VaultSession::replaceEntry(std::size_t row, TokenEntry entry) {
    if (row >= m_vault.size())
        return;
    m_sync.noteRemoved(m_vault.at(row)); // the old version: no merge brings it back
    m_model.replaceAt(row, std::move(entry));
    emit vaultChanged();
    save(); // runs on by itself
}

void VaultSession::appendEntry(TokenEntry entry) {
    m_model.append(std::move(entry));
    emit vaultChanged();
    save(); // runs on by itself
}

void VaultSession::removeEntry(std::size_t row) {
    if (row >= m_vault.size())
        return;
    m_sync.noteRemoved(m_vault.at(row));
    if (!m_model.removeAt(row))
        return;
    emit vaultChanged();
    save(); // runs on by itself
}

QCoro::Task<bool> VaultSession::addEntries(std::vector<TokenEntry> entries) {
    if (storedVaultUnavailable())
        co_return false;
    for (TokenEntry& entry : entries)
        m_model.append(std::move(entry));
    emit vaultChanged();
    co_return co_await save();
}

} // namespace kestrim
