#pragma once

#include "core/vault.h"
#include "storage/secret_store.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestrim {

// The vault's copy in the secure store (`local_vault`): reading it at start, keeping an
// unreadable value aside, writing it after changes, and the one rule that decides whether this
// run may write it at all: never over a stored value that this run has not read.
class LocalVault {
public:
    // Where the app notes, outside the secure store, that a vault was saved before. A locked
    // keyring answers "not found" like an empty one; the note tells the two apart.
    struct SavedMarker {
        std::function<bool()> savedBefore;
        std::function<bool()> noteSaved; // returns whether the note was kept
    };

    enum class State {
        NotRead,     // load() has not finished yet
        Writable,    // read (or found empty on a first start, or kept aside): saves write
        Unavailable, // could not be read: nothing is written until a later load() succeeds
    };

    struct LoadResult {
        std::optional<Vault> vault; // none while Unavailable
        // The stored value was not a vault document; it was kept under a backup key and the
        // run starts with an empty vault.
        bool keptAside = false;
        QString problem; // for the log, when something was not as expected
    };

    struct SaveResult {
        enum class Status { Saved, Refused, Failed, FoundStored };
        Status status = Status::Failed;
        QString error; // Failed: the store's words
        // FoundStored: a vault appeared in the store that this run had not read (a keyring that
        // was locked at start and unlocked for this write). Nothing was written; the caller
        // merges it and saves again.
        std::optional<Vault> stored;
    };

    // Backup keys: local_vault_backup, then local_vault_backup_2 ... _<kBackupSlots>.
    static constexpr int kBackupSlots = 10;
    static QString backupKey(int slot);
    // What a backup slot holds: the kept value with the time it was kept, as compact JSON (so
    // that any value, line breaks included, is stored safely as one line). A copy kept before a
    // download replaced the vault is marked as such: only those are ever written over.
    static QString backupRecord(const QString& value, const QString& keptAt,
                                bool beforeDownload = false);
    // The kept value of a backup slot (a raw value written by older versions as it is).
    static QString keptValue(const QString& record);

    LocalVault(SecretStore& store, SavedMarker marker);

    State state() const { return m_state; }
    bool writable() const { return m_state == State::Writable; }

    // Reads the stored vault. Not found on a first start gives an empty vault; not found after a
    // vault was saved before, or a failed read, makes the store Unavailable. A value that is not
    // a vault document is copied to a free backup slot first (never over another backup) and
    // the run starts empty; when no slot can take it, the store is Unavailable.
    QCoro::Task<LoadResult> load();

    // Writes the vault document as `vault` holds it when the write is issued (so concurrent
    // saves always leave the latest). `vault` must outlive the call. Refused unless writable().
    // When this run's read found nothing, the first write is preceded by a write that unlocks the
    // store and a second read; a value found then comes back as FoundStored instead of being
    // overwritten.
    QCoro::Task<SaveResult> save(const Vault& vault);

    // Keeps a copy of `vault` in a backup slot before a download replaces it: a free slot, or
    // else the one holding the oldest such copy. A value kept aside because it could not be read
    // is never written over. False when no copy could be kept.
    QCoro::Task<bool> keepCopy(const Vault& vault);

private:
    QCoro::Task<bool> keepAside(QString value);

    SecretStore& m_store;
    SavedMarker m_marker;
    // Its coroutines hold a weak copy and stop when it is gone (the owner may go while the
    // store answers).
    std::shared_ptr<const bool> m_life = std::make_shared<const bool>(true);
    State m_state = State::NotRead;
    // Whether this run has seen what `local_vault` holds (read it, or written it itself).
    bool m_seenStored = false;
};

} // namespace kestrim
