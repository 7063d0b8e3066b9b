#pragma once

#include "cloud/api_client.h"
#include "core/vault.h"
#include "storage/secret_store.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace kestrim {

// The cloud session: the account's e-mail address and password.
struct CloudSession {
    QString email;
    QString password;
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

// The vault's cloud side: the session and its stored credentials, the one-upload-at-a-time
// queue, the note of unconfirmed local changes, the download with its merges, and the
// protection of a cloud copy this device cannot read.
//
// Rules it keeps:
// - One upload is in flight at a time; changes made meanwhile are sent by one further upload of
//   the vault as it is then.
// - An upload's success clears the unconfirmed-changes note only when no change was made after
//   it was encrypted and the session is still the one it was sent with.
// - A download is combined with the vault as it is when the reply arrives: local changes not
//   confirmed yet (or made while the request was out) win over the cloud's version of the same
//   account; a sign-in appends the local entries the cloud lacks; otherwise the cloud's vault is
//   taken as it is.
// - A cloud copy that comes back but cannot be read with the session's password is never
//   overwritten: uploads stop until a later download reads it, or the user replaces it.
// - After a sign-in or a resumed session nothing is uploaded until the account's cloud vault has
//   been read (or found absent).
class SyncEngine : public QObject {
    Q_OBJECT

public:
    // `api` may be null: requests then fail without reaching any service.
    SyncEngine(LocalVaultAccess& local, SecretStore& store, UnconfirmedChangesMarker marker,
               const ApiClient* api, QObject* parent = nullptr);
    ~SyncEngine() override;

    const ApiClient* api() const { return m_api; }
    const std::optional<CloudSession>& session() const { return m_session; }
    bool signedIn() const { return m_session.has_value(); }
    bool cloudVaultUnreadable() const { return m_cloudVaultUnreadable; }
    bool uploading() const { return m_uploading; }
    // Downloads and upload loops still running.
    int tasks() const { return m_tasks; }
    bool hasUnconfirmedChanges() const;

    // A local change was made (and is being saved): it counts as unconfirmed until an upload
    // that carries it succeeds, signed in or not.
    void noteLocalChange();

    // Reads the stored credentials; when both are there they become the session and the cloud
    // vault is downloaded (this runs on after the call returns).
    QCoro::Task<> resumeSession();
    // A sign-in: the session becomes `session`, its credentials are stored, and the cloud vault
    // is downloaded and merged with the local entries.
    QCoro::Task<> signIn(CloudSession session);
    // Write (or, with nothing to write, remove) cloud_email, then cloud_password; the first
    // failure is the answer. saveCredentials() writes empty strings without a session.
    QCoro::Task<StoreReply> saveCredentials();
    QCoro::Task<StoreReply> clearCredentials();

    // One request carrying the session's e-mail and password (empty strings without a
    // session), then `extra` in order.
    QCoro::Task<ApiResult> call(QString action, ApiFields extra = {});
    // Encrypts the vault and uploads it (see the queue rule above); returns when the upload
    // that carries the vault as it is now has finished.
    QCoro::Task<> upload();
    // Downloads the cloud vault and makes it the local one (see the merge rule above).
    // `localEntriesToMerge` marks a sign-in's download.
    QCoro::Task<> download(std::optional<std::vector<TokenEntry>> localEntriesToMerge = {});
    // After the user confirmed it: uploads this device's vault over a cloud copy that cannot be
    // read with the session's password.
    QCoro::Task<> replaceCloudVault();
    QCoro::Task<AccountActionResult> changePassword(QString newPassword);
    QCoro::Task<AccountActionResult> deleteAccount();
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
    // A download kept `count` local entries the cloud lacked, and uploaded them.
    void entriesMerged(int count);

private:
    class Task;

    void setSession(std::optional<CloudSession> session);
    void setCloudVaultUnreadable(bool unreadable);
    void setUnconfirmedChanges(bool pending);
    QCoro::Task<> uploadOnce();
    QCoro::Task<StoreReply> writeCredentials(std::optional<CloudSession> session);
    QCoro::Task<StoreReply> writeCredential(QString key, std::optional<QString> value);

    LocalVaultAccess& m_local;
    SecretStore& m_store;
    UnconfirmedChangesMarker m_marker;
    const ApiClient* m_api = nullptr;
    std::optional<CloudSession> m_session;
    bool m_cloudVaultUnreadable = false;
    int m_tasks = 0;
    // Upload loop: whether one is running, and whether the vault changed since it encrypted.
    bool m_uploading = false;
    bool m_uploadWanted = false;
    // Whether the session's cloud vault has been read (or found absent). A session begun by a
    // sign-in uploads nothing before that, so a failed first download cannot lead to the local
    // vault replacing entries that only the cloud has.
    bool m_cloudVaultRead = true;
    // Counts local changes, so an upload's success is credited only to the changes it carried,
    // and a download knows whether the vault changed while its request was out.
    quint64 m_changeSerial = 0;
};

} // namespace kestrim
