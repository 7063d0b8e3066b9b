#pragma once

#include "cloud/api_client.h"
#include "cloud/sync_engine.h"
#include "core/vault.h"
#include "platform/secret_clipboard.h"
#include "ui/change_password_dialog.h"
#include "ui/entry_dialog.h"
#include "ui/message_queue.h"
#include "ui/vault_list_model.h"
#include "ui/vault_session.h"

#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestrim {

class AppLocalizations;
class CloudAuthScreen;
class Preferences;

// The main screen: the vault it shows, the entry and account dialogs it opens, the copied codes
// and the transient messages. The vault and its rules (stored copy, cloud side) are the app's
// VaultSession; the operations here are thin calls into it that add what the screen shows.
class HomeScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(HomeScreenController)
    QML_UNCREATABLE("Made by the ScreenFactory")
    Q_PROPERTY(kestrim::VaultSession* vaultSession READ vaultSession CONSTANT)
    Q_PROPERTY(kestrim::VaultListModel* entries READ entries CONSTANT)
    Q_PROPERTY(kestrim::MessageQueue* messages READ messages CONSTANT)
    Q_PROPERTY(kestrim::EntryDialog* entryDialog READ entryDialog CONSTANT)
    Q_PROPERTY(
        kestrim::ChangePasswordDialog* changePasswordDialog READ changePasswordDialog CONSTANT)
    Q_PROPERTY(bool vaultEmpty READ vaultEmpty NOTIFY vaultChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY sessionChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY sessionChanged)
    // The session's account is end-to-end encrypted (the service cannot read its vault).
    Q_PROPERTY(bool endToEnd READ endToEnd NOTIFY sessionChanged)
    // The stored vault could not be read: nothing is saved until retryLoad() reads it.
    Q_PROPERTY(bool storedVaultUnavailable READ storedVaultUnavailable NOTIFY localVaultChanged)
    // The session's cloud copy cannot be read with its password: nothing is uploaded until the
    // user replaces it (replaceCloudVault) or a later download reads it.
    Q_PROPERTY(bool cloudVaultUnreadable READ cloudVaultUnreadable NOTIFY cloudVaultChanged)
    // Why the last sync failed, in the user's language; empty after one that finished.
    Q_PROPERTY(QString cloudProblem READ cloudProblem NOTIFY cloudProblemChanged)
    // How many entries a sync would remove if the user agrees; 0 when none waits.
    Q_PROPERTY(int pendingRemoval READ pendingRemoval NOTIFY pendingRemovalChanged)
    // A change is on screen that the store has not taken yet (it is retried until it does).
    Q_PROPERTY(bool unsavedChanges READ unsavedChanges NOTIFY unsavedChangesChanged)

public:
    using Clock = std::function<std::int64_t()>;

    using Session = CloudSession;

    // A screen with a vault of its own (a test's), which goes with it.
    HomeScreen(std::unique_ptr<VaultSession> ownSession, Preferences& preferences,
               const AppLocalizations& texts, QObject* parent = nullptr);
    HomeScreen(VaultSession& session, Preferences& preferences, const AppLocalizations& texts,
               QObject* parent = nullptr);
    ~HomeScreen() override;

    VaultSession* vaultSession() { return &m_session; }
    VaultListModel* entries() { return m_session.model(); }
    MessageQueue* messages() { return &m_messages; }
    EntryDialog* entryDialog() { return &m_entryDialog; }
    ChangePasswordDialog* changePasswordDialog() { return &m_changePasswordDialog; }
    bool vaultEmpty() const { return vault().empty(); }
    bool signedIn() const { return m_session.sync().signedIn(); }
    const Vault& vault() const { return m_session.vault(); }
    const std::optional<Session>& session() const { return m_session.sync().session(); }
    std::optional<QString> cloudEmail() const {
        return session() ? std::optional(session()->email) : std::nullopt;
    }
    std::optional<QString> cloudPassword() const {
        return session() ? std::optional(session()->password) : std::nullopt;
    }
    QString accountEmail() const { return session() ? session()->email : QString(); }
    bool endToEnd() const { return session() && session()->isEndToEnd(); }
    SyncEngine& sync() { return m_session.sync(); }
    bool vaultWritable() const { return m_session.writable(); }
    bool storedVaultUnavailable() const { return m_session.storedVaultUnavailable(); }
    bool cloudVaultUnreadable() const { return m_session.sync().cloudVaultUnreadable(); }
    QString cloudProblem() const;
    int pendingRemoval() const { return m_session.sync().pendingRemoval(); }
    bool unsavedChanges() const { return m_session.unsavedChanges(); }
    // Downloads, upload loops and sign-ins still running (for tests and a busy indicator).
    int cloudTasks() const { return m_session.sync().tasks() + m_signInTasks; }
    // Writes of the vault to the store still running.
    int pendingSaves() const { return m_session.pendingSaves(); }

    // The clock of the copied codes and of the cards (through the list model).
    void setClock(Clock clock) {
        m_clock = clock;
        entries()->setClock(std::move(clock));
    }

    // Start-up: load the vault, then the stored session.
    Q_INVOKABLE void start() { m_session.start(); }
    QCoro::Task<> startUp();

    QCoro::Task<bool> loadLocalTokens();
    // Reads the stored vault again after it could not be read; on success the entries changed
    // meanwhile are kept behind the stored ones and saved, and the stored session is loaded.
    Q_INVOKABLE void retryLoad();
    QCoro::Task<> loadCloudCredentials();
    // True when the vault was written (or will be, right after the load that is under way).
    QCoro::Task<bool> saveLocalTokens();
    // Encrypts the vault and uploads it. One upload is in flight at a time: a call made while
    // one runs is served by a single further upload of the vault as it is then, and returns
    // when that has finished.
    QCoro::Task<> syncToCloud();
    // Reads the cloud vault, merges it with this device's, and uploads what the cloud lacks.
    QCoro::Task<> syncFromCloud();
    // The answer to a sync that would remove many entries: remove them, or keep them here (they
    // are uploaded again).
    Q_INVOKABLE void confirmRemoval(bool remove);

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
    // The user's answer to the offer to move the account to end-to-end encryption
    // (endToEndOfferRequested); yes moves it, anything else leaves it as it is.
    Q_INVOKABLE void answerEndToEndOffer(bool yes);
    QCoro::Task<> moveToEndToEnd();
    QCoro::Task<> logout();
    Q_INVOKABLE void startLogout();
    // Called once the user has confirmed the deletion.
    QCoro::Task<> deleteAccount();
    Q_INVOKABLE void startDeleteAccount();
    bool uploadInFlight() const { return m_session.sync().uploading(); }
    // Local changes whose upload the service has not confirmed (kept across runs).
    bool hasUnconfirmedChanges() const { return m_session.sync().hasUnconfirmedChanges(); }

    using EditTarget = EntryDialog::EditTarget;
    // The entry dialog's Save: replaces the very entry the dialog was opened for, wherever it
    // is now (the vault may have changed while the dialog was open), or appends when it is gone
    // or for a new entry; never overwrites another entry. Then saves without waiting.
    void storeEntry(const std::optional<EditTarget>& original, TokenEntry entry);

    // Opens the entry dialog for a new entry (index < 0) or for the entry at `editIndex`.
    Q_INVOKABLE void showEntryDialog(int editIndex = -1);
    // The card's confirmed delete: remove, redraw, save without waiting. With `key` (entryKey()
    // of the card when the confirmation opened) the entry that held it is removed wherever it
    // is now, and nothing when it is gone or was edited meanwhile.
    Q_INVOKABLE void deleteEntry(int index, const QString& key = QString());
    // What names the entry at `index` for deleteEntry (an opaque id, never its contents), empty
    // when none.
    Q_INVOKABLE QString entryKey(int index) const;

    // Puts the code (unformatted) on the clipboard as a secret and says so; it is cleared after
    // the clipboard_clear_seconds preference (30 s unless set; 0 keeps it) if still there.
    Q_INVOKABLE void copyCode(const QString& code);
    // Copies the code of the entry at `index` valid at this moment (not the one last drawn).
    Q_INVOKABLE void copyCurrentCode(int index);

signals:
    void vaultChanged();
    // pendingSaves() went up or down.
    void pendingSavesChanged();
    void sessionChanged();
    void entryDialogRequested();
    // QML shows the page for `screen` above the home screen until the screen's closed().
    void cloudAuthScreenRequested(kestrim::CloudAuthScreen* screen);
    void cloudMenuRequested();
    void changePasswordDialogRequested();
    // A sign-in to an account of the old protocol on a service that offers end-to-end: QML
    // asks the user and answers with answerEndToEndOffer.
    void endToEndOfferRequested();
    void localVaultChanged();
    void cloudVaultChanged();
    void cloudTasksChanged();
    void cloudProblemChanged();
    void pendingRemovalChanged();
    void unsavedChangesChanged();

private:
    // Says how an account action ended: `done`, or why it did not happen.
    void report(const AccountActionResult& result, const QString& done);

    // Made only when a screen is created from QML without the app's session (see Services).
    std::unique_ptr<VaultSession> m_ownSession;
    VaultSession& m_session;
    const AppLocalizations& m_texts;
    MessageQueue m_messages;
    SecretClipboard m_clipboard;
    EntryDialog m_entryDialog{this};
    ChangePasswordDialog m_changePasswordDialog{m_texts};
    Clock m_clock;
    int m_signInTasks = 0;
};

} // namespace kestrim
