#pragma once

#include "cloud/api_client.h"
#include "cloud/cloud_vault.h"
#include "core/vault.h"

#include <QLatin1StringView>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

namespace kestrim {

// The cloud session: the account's e-mail address and, for an account of the old protocol, its
// password (sent with every request, the vault sealed with it); for an end-to-end account the
// login proof and the vault key instead, never the password.
struct CloudSession {
    QString email;
    QString password;
    QString proofHex = {};
    std::optional<e2e::Key> vaultKey = {};

    static CloudSession endToEnd(QString email, QString proofHex, const e2e::Key& vaultKey) {
        return {std::move(email), {}, std::move(proofHex), vaultKey};
    }
    bool isEndToEnd() const { return vaultKey.has_value(); }
    EndToEndSession endToEndSession() const {
        return {email, proofHex, vaultKey.value_or(e2e::Key{})};
    }
    friend bool operator==(const CloudSession&, const CloudSession&) = default;
};

// What the sync engine needs of the device's vault. The owner keeps the vault (and shows it);
// the engine reads it, replaces its entries after a download, and has it written to the device.
class LocalVaultAccess {
public:
    virtual ~LocalVaultAccess() = default;
    virtual const Vault& vault() const = 0;
    // The vault becomes `entries` (a download, or a merge of a download with local entries).
    virtual void replaceEntries(std::vector<TokenEntry> entries) = 0;
    // Whether the device's stored vault may be written in this run.
    virtual bool writable() const = 0;
    // Writes the vault to the device's store; false when it was not written.
    virtual QCoro::Task<bool> write() = 0;
    // Keeps a copy of the vault as it is now in a backup slot; false when none could be kept.
    virtual QCoro::Task<bool> keepCopy() = 0;
};

// What the engine keeps on the device across runs, one text value under each of its keys (the
// session's credentials, the base, the removed entries); the owner keeps them in its secure
// store. Operations complete in the order they were issued, and run to completion even when
// nobody awaits them.
class SyncRecords {
public:
    // The outcome of one finished operation.
    struct Reply {
        enum class Status { Ok, NotFound, Failed };
        Status status = Status::Failed;
        QString value; // read only, when Ok
        QString error; // when Failed: the store's own words
        bool ok() const { return status == Status::Ok; }
        bool failed() const { return status == Status::Failed; }
    };

    static constexpr QLatin1StringView kEmail{"cloud_email"};
    static constexpr QLatin1StringView kPassword{"cloud_password"};
    // An end-to-end session's proof and vault key (in place of a password).
    static constexpr QLatin1StringView kEndToEndKeys{"cloud_end_to_end"};
    // The cloud vault as this device last saw it, with the account's address: what the next
    // merge compares both sides with.
    static constexpr QLatin1StringView kBaseVault{"cloud_base_vault"};
    // Entries deleted (or replaced by an edit) on this device that no confirmed upload carried
    // yet (a vault document).
    static constexpr QLatin1StringView kRemovedEntries{"cloud_removed_entries"};

    virtual ~SyncRecords() = default;
    // Ok with the value, NotFound when the key holds nothing, Failed otherwise.
    virtual QCoro::Task<Reply> read(QString key) = 0;
    // Writes `value`, or removes the key without one (removing nothing is Ok).
    virtual QCoro::Task<Reply> write(QString key, std::optional<QString> value) = 0;
};

// Where the note "local changes the service has not confirmed" is kept across runs.
struct UnconfirmedChangesMarker {
    std::function<bool()> pending;
    std::function<bool(bool)> setPending; // returns whether the note was kept
};

// How an account action (change password, delete account) ended.
struct AccountActionResult {
    enum class Status {
        Done,
        RequestFailed, // no reply: `request` says why
        Refused,       // the service said no: `errorCode`, when it gave one
        Dropped,       // no session, or the session changed while the request ran
    };
    Status status = Status::Dropped;
    ApiResult request;
    std::optional<QString> errorCode;
};

// Why the last sync did not finish.
struct SyncProblem {
    enum class Kind {
        None,
        RequestFailed, // no reply: `request` says why
        Refused,       // the service answered with an error: `errorCode`
        KeepsChanging, // every retry found the cloud vault changed again by another device
        CopyNotKept,   // no backup of the local vault could be kept, so nothing was replaced
        NotSaved,      // the merged vault could not be written to the device
    };
    Kind kind = Kind::None;
    ApiResult request;
    std::optional<QString> errorCode;
};

// The vault's cloud side: the session and its stored credentials, the one-sync-at-a-time queue,
// the note of unconfirmed local changes, the merge with what other devices uploaded, and the
// protection of a cloud copy this device cannot read.
//
// Rules it keeps:
// - A sync reads the cloud vault, merges it three ways with this device's vault against the
//   base (the cloud vault as this device last saw it, kept in the store), writes the result to
//   the device, and uploads it when the cloud lacks something. A service that offers
//   conditional writes refuses an upload based on a vault that changed meanwhile; the sync then
//   reads and merges again, a few times at most.
// - One sync runs at a time; changes made meanwhile are carried by one further sync.
// - Entries deleted or replaced on this device are remembered until an upload that carries the
//   change is confirmed, so no merge brings them back.
// - Before a merge replaces or removes local entries, a copy of the vault goes to a backup slot;
//   without one nothing is replaced. A merge that would remove more than half of the entries
//   waits for the user (pendingRemoval).
// - An upload's success clears the unconfirmed-changes note only when no change was made after
//   its merge and the session is still the one it was sent with.
// - A cloud copy that comes back but cannot be read with the session's password is never
//   overwritten: uploads stop until a later download reads it, or the user replaces it.
class SyncEngine : public QObject {
    Q_OBJECT

public:
    // `api` may be null: requests then fail without reaching any service.
    SyncEngine(LocalVaultAccess& local, SyncRecords& records, UnconfirmedChangesMarker marker,
               const ApiClient* api, QObject* parent = nullptr);
    ~SyncEngine() override;

    const ApiClient* api() const { return m_api; }
    const std::optional<CloudSession>& session() const { return m_session; }
    bool signedIn() const { return m_session.has_value(); }
    bool cloudVaultUnreadable() const { return m_cloudVaultUnreadable; }
    bool uploading() const { return m_uploading; }
    // Why the last sync failed; Kind::None after one that finished.
    const SyncProblem& problem() const { return m_problem; }
    // How many local entries a waiting merge would remove; 0 when none waits for the user.
    int pendingRemoval() const;
    // Downloads and upload loops still running.
    int tasks() const { return m_tasks; }
    bool hasUnconfirmedChanges() const;

    // A local change was made (and is being saved): it counts as unconfirmed until an upload
    // that carries it succeeds, signed in or not.
    void noteLocalChange();
    // The user deleted `entry`, or replaced it by an edit: no merge may bring it back until an
    // upload has carried the change.
    void noteRemoved(const TokenEntry& entry);
    // Appended to the name of the other device's version of an account edited on both sides.
    void setConflictMark(std::string mark) { m_conflictMark = std::move(mark); }

    // Reads the stored credentials (the address and the password or the end-to-end keys); when
    // they are there they become the session and the cloud vault is downloaded (this runs on
    // after the call returns).
    QCoro::Task<> resumeSession();
    // A sign-in: the session becomes `session`, its credentials are stored, and the cloud vault
    // is downloaded and merged with the local entries.
    QCoro::Task<> signIn(CloudSession session);
    // Write (or, with nothing to write, remove) cloud_email, then the session's secret, then
    // remove the other kind's (cloud_password or cloud_end_to_end); the first failure is the
    // answer. saveCredentials() writes empty strings without a session.
    QCoro::Task<SyncRecords::Reply> saveCredentials();
    QCoro::Task<SyncRecords::Reply> clearCredentials();

    // One request of the old protocol carrying the session's e-mail and password (empty strings
    // without a session), then `extra` in order.
    QCoro::Task<ApiResult> call(QString action, ApiFields extra = {});
    // Syncs after a local change (see the rules above); returns when the sync that carries the
    // vault as it is now has finished. Nothing while the cloud copy cannot be read.
    QCoro::Task<> upload();
    // Syncs now: reads the cloud vault, merges, and uploads what the cloud lacks.
    QCoro::Task<> download();
    // The user's answer about a waiting merge that removes many entries: remove them, or keep
    // them (they are then uploaded again). Either way the sync runs again.
    QCoro::Task<> resolveRemoval(bool remove);
    // After the user confirmed it: uploads this device's vault over a cloud copy that cannot be
    // read with the session's password.
    QCoro::Task<> replaceCloudVault();
    // An end-to-end account's new password wraps the same vault key under the cost `kdf` (the
    // account's own cost raised to the service's, or a re-key under the same password); the
    // proof the other devices hold stops working, so they are signed out.
    QCoro::Task<AccountActionResult> changePassword(QString newPassword,
                                                    e2e::KdfParams kdf = e2e::KdfParams{});
    QCoro::Task<AccountActionResult> deleteAccount();
    // With the user's consent: moves the signed-in account of the old protocol to end-to-end
    // (a new vault key sealing the cloud vault as it is, the password stretched under `kdf`),
    // then syncs as an end-to-end session. Refused with "vault_unreadable" when the cloud copy
    // cannot be read with the password (nothing is moved then).
    QCoro::Task<AccountActionResult> moveToEndToEnd(e2e::KdfParams kdf);
    // Clears the stored credentials, then the session; sessionExpired() unless `quiet`. False
    // when the credentials could not be removed (the session then stays).
    QCoro::Task<bool> endSession(bool quiet);

signals:
    void sessionChanged();
    void cloudVaultChanged();
    void tasksChanged();
    // The upload loop has nothing more to send.
    void uploadsSettled();
    // The service confirmed an upload.
    void synced();
    // The service rejected the session's credentials; the session has ended.
    void sessionExpired();
    // The account was moved to end-to-end encryption by another device, so the old protocol's
    // session has ended: the user signs in again.
    void accountMovedToEndToEnd();
    // A sign-in's sync kept `count` local entries the cloud lacked, and uploaded them.
    void entriesMerged(int count);
    void problemChanged();
    void pendingRemovalChanged();

private:
    class Task;

    void setSession(std::optional<CloudSession> session);
    void setCloudVaultUnreadable(bool unreadable);
    void setUnconfirmedChanges(bool pending);
    void setProblem(SyncProblem problem);
    QCoro::Task<> syncNow();
    // One read-merge-write; false when it stopped on something a further sync cannot mend now.
    QCoro::Task<bool> syncRound();
    // Whether the service refuses stale uploads; nothing when the question got no reply
    // (`failure` then says why), so that no upload goes out unguarded on a guess.
    QCoro::Task<std::optional<bool>> offersConditionalWrites(ApiResult& failure);
    QCoro::Task<> loadSyncState();
    void setBase(std::vector<TokenEntry> base);
    void storeRemoved();
    QCoro::Task<SyncRecords::Reply> writeCredentials(std::optional<CloudSession> session);
    QCoro::Task<ApiResult> fetchCloudVault(const CloudSession& session, FetchedVault& fetched);
    QCoro::Task<ApiResult> uploadCloudVault(const CloudSession& session, std::string document,
                                            std::optional<qint64> baseVersion);
    QCoro::Task<> endSessionFor(std::optional<QString> error);
    QCoro::Task<AccountActionResult> changeEndToEndPassword(QString newPassword,
                                                            e2e::KdfParams kdf);

    LocalVaultAccess& m_local;
    SyncRecords& m_records;
    UnconfirmedChangesMarker m_marker;
    const ApiClient* m_api = nullptr;
    std::optional<CloudSession> m_session;
    bool m_cloudVaultUnreadable = false;
    int m_tasks = 0;
    // Sync loop: whether one is running, and whether another sync was asked for meanwhile.
    bool m_uploading = false;
    bool m_uploadWanted = false;
    SyncProblem m_problem;
    // The cloud vault as this device last saw it; none when not known (no stored base).
    std::optional<std::vector<TokenEntry>> m_base;
    bool m_baseLoaded = false;
    // Deleted or replaced on this device, not carried by a confirmed upload yet.
    std::vector<TokenEntry> m_removed;
    bool m_removedLoaded = false;
    // Whether the service refuses stale uploads; unknown until it answered the question.
    std::optional<bool> m_conditional;
    // A merge waiting for the user: the cloud vault it read and how many entries it removes.
    struct PendingRemoval {
        std::vector<TokenEntry> remote;
        int count = 0;
    };
    std::optional<PendingRemoval> m_pendingRemoval;
    bool m_removalApproved = false;
    // The user chose to replace a cloud copy this device cannot read.
    bool m_replaceUnreadable = false;
    // After a password change, until an upload under the new password is confirmed: the cloud
    // vault may still be sealed with the old one.
    std::optional<QString> m_previousPassword;
    // The session began with a sign-in: its first sync reports the local entries it kept.
    bool m_signInMerge = false;
    // The sign-in found no base of this account: its first merge joins the two vaults.
    bool m_firstMerge = false;
    std::string m_conflictMark = " (conflict)";
    // Counts local changes, so an upload's success is credited only to the changes it carried,
    // and a download knows whether the vault changed while its request was out.
    quint64 m_changeSerial = 0;
};

} // namespace kestrim
