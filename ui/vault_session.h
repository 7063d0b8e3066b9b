#pragma once

#include "cloud/sync_engine.h"
#include "core/vault.h"
#include "storage/local_vault.h"
#include "storage/secret_store.h"
#include "ui/vault_list_model.h"

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace kestrim {

class ApiClient;
class Preferences;

// What the sync engine keeps across runs, in the secure store under the engine's own keys. The
// writes still running are counted (the engine issues most of them without waiting), so that
// the app does not end before they have reached the store.
class StoredSyncRecords final : public SyncRecords {
public:
    // `writesChanged` is called whenever writesInFlight() went up or down.
    explicit StoredSyncRecords(SecretStore& store, std::function<void()> writesChanged = {});
    QCoro::Task<Reply> read(QString key) override;
    QCoro::Task<Reply> write(QString key, std::optional<QString> value) override;
    int writesInFlight() const { return m_writes->count; }

    // Shared with the writes under way, which may outlive the records.
    struct Writes {
        int count = 0;
        std::function<void()> changed;
    };

private:
    SecretStore& m_store;
    std::shared_ptr<Writes> m_writes = std::make_shared<Writes>();
};

// The vault this run holds: the entries in memory (and their list model, through which every
// change goes), the stored copy's load, save and retry rules (LocalVault), and the cloud side
// (SyncEngine) wired to both. One per app, owned by the app; the screens that show or change
// the vault, and the quit guard, work on it.
//
// Rules it keeps:
// - Saves wait until the stored vault has been read; entries added meanwhile are saved behind
//   the stored ones once it has.
// - A stored vault that could not be read is never written over until a later read succeeds
//   (storedVaultUnavailable); downloads follow the same rule.
// - A write the store refused is retried after 2 s, then twice as long each time up to a minute,
//   until one succeeds (unsavedChanges).
// - A vault found in the store that this run had not read is merged in before writing.
class VaultSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the app")

public:
    // `api` may be null: cloud requests then fail without reaching any service.
    VaultSession(SecretStore& store, Preferences& preferences, const ApiClient* api = nullptr,
                 QObject* parent = nullptr);
    ~VaultSession() override;

    const Vault& vault() const { return m_vault; }
    VaultListModel* model() { return &m_model; }
    SyncEngine& sync() { return m_sync; }
    const SyncEngine& sync() const { return m_sync; }

    bool loaded() const { return m_loadState == LoadState::Done; }
    // Saves wait until the stored vault has been read; a store that could not be read (locked,
    // unavailable, or an unreadable value that could not be kept aside) is not written until a
    // later read succeeds. Downloads follow the same rule.
    bool writable() const { return m_local.state() != LocalVault::State::Unavailable; }
    bool storedVaultUnavailable() const {
        return m_local.state() == LocalVault::State::Unavailable;
    }
    // A change is in memory that the store has not taken yet (it is retried until it does).
    bool unsavedChanges() const { return m_unsaved; }
    // Writes to the store still running: the vault's, and what the sync engine keeps.
    int pendingSaves() const { return m_pendingSaves + m_records.writesInFlight(); }

    // Start-up: load the vault, then the stored session. Once only.
    void start();
    QCoro::Task<> startUp();
    // Reads the stored vault; false when it could not be read (storedVaultUnavailable).
    QCoro::Task<bool> load();
    // Reads the stored vault again after it could not be read; on success the entries changed
    // meanwhile are kept behind the stored ones and saved, and the stored session is loaded.
    void retryLoad();
    // Saves the vault after a change (and syncs it when signed in). True when the vault was
    // written, or will be right after the load under way; false (saveFailed) when not.
    QCoro::Task<bool> save();

    // The vault operations; each saves without waiting.
    // Replaces the entry at `row` (the old version counts as removed for the cloud).
    void replaceEntry(std::size_t row, TokenEntry entry);
    void appendEntry(TokenEntry entry);
    void removeEntry(std::size_t row);
    // Appends `entries` in order and saves; true once saved. Nothing is added while the stored
    // vault cannot be read.
    QCoro::Task<bool> addEntries(std::vector<TokenEntry> entries);

    // An opaque, stable name of the entry at `row` for as long as it stays in the vault (0 when
    // there is none); rowOfId() finds it again after the vault changed.
    quint64 idAt(std::size_t row) const { return m_model.idAt(row); }
    std::optional<std::size_t> rowOfId(quint64 id) const { return m_model.rowOfId(id); }

signals:
    void vaultChanged();
    void localVaultChanged();
    // pendingSaves() went up or down.
    void pendingSavesChanged();
    void unsavedChangesChanged();
    // The stored value was not a vault document: it was kept aside and the run started empty.
    void keptAside();
    // A change could not be saved (it stays on screen; a failed write is retried).
    void saveFailed();

private:
    enum class LoadState { NotStarted, Loading, Done };

    // The vault as the sync engine reaches it.
    class EngineAccess final : public LocalVaultAccess {
    public:
        explicit EngineAccess(VaultSession& session)
            : m_session(session) {}
        const Vault& vault() const override { return m_session.m_vault; }
        void replaceEntries(std::vector<TokenEntry> entries) override;
        bool writable() const override { return m_session.m_local.writable(); }
        QCoro::Task<bool> write() override { return m_session.write(); }
        QCoro::Task<bool> keepCopy() override {
            return m_session.m_local.keepCopy(m_session.m_vault);
        }

    private:
        VaultSession& m_session;
    };

    // Writes the vault to the store (local_vault); a vault found there that this run had not
    // read is merged in first. False when it could not be written.
    QCoro::Task<bool> write();
    void setUnsaved(bool unsaved);

    Vault m_vault;
    VaultListModel m_model{m_vault};
    LocalVault m_local;
    EngineAccess m_engineAccess{*this};
    StoredSyncRecords m_records;
    SyncEngine m_sync;
    LoadState m_loadState = LoadState::NotStarted;
    int m_pendingSaves = 0;
    bool m_unsaved = false;
    QTimer m_saveRetry;
};

} // namespace kestrim
