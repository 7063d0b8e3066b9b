#pragma once

#include "cloud/api_client.h"
#include "core/vault.h"
#include "storage/local_vault.h"
#include "storage/secret_store.h"
#include "ui/change_password_dialog.h"
#include "ui/entry_dialog.h"
#include "ui/message_queue.h"
#include "ui/vault_list_model.h"

#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestrim {

class AppLocalizations;
class CloudAuthScreen;
class Preferences;

// The main screen's state and operations: the in-memory vault, the cloud session, the store
// operations on both, the per-second redraw, and the transient messages.
class HomeScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(HomeScreenController)
    Q_PROPERTY(VaultListModel* entries READ entries CONSTANT)
    Q_PROPERTY(MessageQueue* messages READ messages CONSTANT)
    Q_PROPERTY(EntryDialog* entryDialog READ entryDialog CONSTANT)
    Q_PROPERTY(ChangePasswordDialog* changePasswordDialog READ changePasswordDialog CONSTANT)
    Q_PROPERTY(bool vaultEmpty READ vaultEmpty NOTIFY vaultChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY sessionChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY sessionChanged)
    // The stored vault could not be read: nothing is saved until retryLoad() reads it.
    Q_PROPERTY(bool storedVaultUnavailable READ storedVaultUnavailable NOTIFY localVaultChanged)
    // The session's cloud copy cannot be read with its password: nothing is uploaded until the
    // user replaces it (replaceCloudVault) or a later download reads it.
    Q_PROPERTY(bool cloudVaultUnreadable READ cloudVaultUnreadable NOTIFY cloudVaultChanged)
    // Advances once a second; everything drawn from the clock binds to it.
    Q_PROPERTY(int tick READ tick NOTIFY tickChanged)

public:
    using Clock = std::function<std::int64_t()>;

    // The cloud session: the account's e-mail address and password.
    struct Session {
        QString email;
        QString password;
        friend bool operator==(const Session&, const Session&) = default;
    };

    // Created from QML: takes the application's services (see Services).
    explicit HomeScreen(QObject* parent = nullptr);
    // `api` may be null: cloud requests then fail without reaching any service.
    HomeScreen(SecretStore& store, Preferences& preferences, const AppLocalizations& texts,
               const ApiClient* api = nullptr, QObject* parent = nullptr);
    ~HomeScreen() override;

    VaultListModel* entries() { return &m_model; }
    MessageQueue* messages() { return &m_messages; }
    EntryDialog* entryDialog() { return &m_entryDialog; }
    ChangePasswordDialog* changePasswordDialog() { return &m_changePasswordDialog; }
    bool vaultEmpty() const { return m_vault.empty(); }
    bool signedIn() const { return m_session.has_value(); }
    int tick() const { return m_tick; }
    const Vault& vault() const { return m_vault; }
    const std::optional<Session>& session() const { return m_session; }
    std::optional<QString> cloudEmail() const {
        return m_session ? std::optional(m_session->email) : std::nullopt;
    }
    std::optional<QString> cloudPassword() const {
        return m_session ? std::optional(m_session->password) : std::nullopt;
    }
    QString accountEmail() const { return m_session ? m_session->email : QString(); }
    // Saves wait until the stored vault has been read; a store that could not be read (locked,
    // unavailable, or an unreadable value that could not be kept aside) is not written until a
    // later read succeeds. Downloads follow the same rule.
    bool vaultWritable() const { return m_local.state() != LocalVault::State::Unavailable; }
    bool storedVaultUnavailable() const {
        return m_local.state() == LocalVault::State::Unavailable;
    }
    bool cloudVaultUnreadable() const { return m_cloudVaultUnreadable; }
    // Downloads and upload loops still running (for tests and a busy indicator).
    int cloudTasks() const { return m_cloudTasks; }
    // Writes of the vault to the store still running.
    int pendingSaves() const { return m_pendingSaves; }

    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Start-up: load the vault, then the stored session; the redraw timer runs from now on.
    Q_INVOKABLE void start();
    QCoro::Task<> startUp();

    QCoro::Task<bool> loadLocalTokens();
    // Reads the stored vault again after it could not be read; on success the entries changed
    // meanwhile are kept behind the stored ones and saved, and the stored session is loaded.
    Q_INVOKABLE void retryLoad();
    QCoro::Task<> loadCloudCredentials();
    QCoro::Task<> saveLocalTokens();
    // Write (or delete) cloud_email, then cloud_password; the first failure is the answer.
    QCoro::Task<StoreReply> saveCloudCredentials();
    QCoro::Task<StoreReply> clearCloudCredentials();

    // One request to the cloud service carrying the session's e-mail and password (empty
    // strings without a session), then `extra` in order.
    QCoro::Task<ApiResult> apiCall(QString action, ApiFields extra = {});
    // Encrypts the vault and uploads it. One upload is in flight at a time: a call made while
    // one runs is served by a single further upload of the vault as it is then, and returns
    // when that has finished.
    QCoro::Task<> syncToCloud();
    // Downloads the cloud vault and makes it the local one, first appending the entries of
    // `localTokensToMerge` whose accounts it lacks. Local changes the service has not confirmed
    // yet are merged the same way instead of being dropped.
    QCoro::Task<> syncFromCloud(std::optional<std::vector<TokenEntry>> localTokensToMerge = {});

    // The cloud button: the cloud account screen without a session (a sign-in there becomes
    // the session and merges the vault into the cloud's), the cloud menu with one.
    QCoro::Task<> openCloudMenu();
    Q_INVOKABLE void cloudButtonClicked();
    // The cloud menu's actions.
    Q_INVOKABLE void forceSync();
    // After the user confirmed it: uploads this device's vault over a cloud copy that cannot be
    // read with the session's password.
    QCoro::Task<> replaceCloudVault();
    Q_INVOKABLE void startReplaceCloudVault();
    QCoro::Task<> changePassword();
    Q_INVOKABLE void startChangePassword();
    QCoro::Task<> logout();
    Q_INVOKABLE void startLogout();
    // Called once the user has confirmed the deletion.
    QCoro::Task<> deleteAccount();
    Q_INVOKABLE void startDeleteAccount();
    bool uploadInFlight() const { return m_uploading; }
    // Local changes whose upload the service has not confirmed (kept across runs).
    bool hasUnconfirmedChanges() const;

    // The entry an edit started from: its place then, and what it held.
    struct EditTarget {
        std::size_t index = 0;
        TokenEntry entry;
    };
    // The entry dialog's Save: replaces the very entry the dialog was opened for, wherever it
    // is now (the vault may have changed while the dialog was open), or appends when it is gone
    // or for a new entry; never overwrites another entry. Then saves without waiting.
    void storeEntry(const std::optional<EditTarget>& original, TokenEntry entry);

    // Opens the entry dialog for a new entry (index < 0) or for the entry at `editIndex`.
    Q_INVOKABLE void showEntryDialog(int editIndex = -1);
    // The card's confirmed delete: remove, redraw, save without waiting. With `key` (entryKey()
    // of the card when the confirmation opened) the entry that held it is removed wherever it
    // is now, and nothing when it is gone.
    Q_INVOKABLE void deleteEntry(int index, const QString& key = QString());
    // What identifies the entry at `index` for deleteEntry (its document), empty when none.
    Q_INVOKABLE QString entryKey(int index) const;

    // What the card at `index` shows right now: code, codeText, nextText, secondsLeft,
    // progress (0..1) and urgency ("normal", "warning" below 11 s, "danger" below 6 s).
    // `tick` is not used: passing `tick` from a binding makes the binding depend on it (a bare
    // read of the property in the binding is dropped by the QML compiler).
    Q_INVOKABLE QVariantMap card(int index, int tick = 0) const;
    // Puts the code (unformatted) on the clipboard and says so.
    Q_INVOKABLE void copyCode(const QString& code);
    // Copies the code of the entry at `index` valid at this moment (not the one last drawn).
    Q_INVOKABLE void copyCurrentCode(int index);

signals:
    void vaultChanged();
    void sessionChanged();
    void tickChanged();
    void entryDialogRequested();
    // QML shows the page for `screen` above the home screen until the screen's closed().
    void cloudAuthScreenRequested(kestrim::CloudAuthScreen* screen);
    void cloudMenuRequested();
    void changePasswordDialogRequested();
    // The upload loop has nothing more to send.
    void uploadsSettled();
    void localVaultChanged();
    void cloudVaultChanged();
    void cloudTasksChanged();

private:
    enum class LoadState { NotStarted, Loading, Done };
    // Counts a running cloud task while it lives.
    class CloudTask;

    // Writes the vault to the store (local_vault); a vault found there that this run had not
    // read is merged in first. False when it could not be written.
    QCoro::Task<bool> writeLocalVault();
    void scheduleTick();
    void setCloudVaultUnreadable(bool unreadable);
    void setSession(std::optional<Session> session);
    QCoro::Task<> uploadOnce();
    // Clears the stored credentials, then the session; says so unless `quiet`.
    QCoro::Task<bool> endSession(bool quiet);
    void setUnconfirmedChanges(bool pending);
    // Writes both credentials of `session`, or removes both without one.
    QCoro::Task<StoreReply> writeCredentials(std::optional<Session> session);
    QCoro::Task<StoreReply> writeCredential(QString key, std::optional<QString> value);

    SecretStore& m_store;
    Preferences& m_preferences;
    const AppLocalizations& m_texts;
    Vault m_vault;
    VaultListModel m_model{m_vault};
    MessageQueue m_messages;
    EntryDialog m_entryDialog{*this};
    ChangePasswordDialog m_changePasswordDialog{m_texts};
    const ApiClient* m_api = nullptr;
    std::optional<Session> m_session;
    QTimer m_refreshTimer;
    int m_tick = 0;
    Clock m_clock;
    LocalVault m_local;
    LoadState m_loadState = LoadState::NotStarted;
    bool m_cloudVaultUnreadable = false;
    int m_cloudTasks = 0;
    int m_pendingSaves = 0;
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
