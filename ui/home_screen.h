#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include "core/vault.h"
#include "ui/entry_dialog.h"
#include "ui/message_queue.h"
#include "ui/vault_list_model.h"

namespace kestrim {

class AppLocalizations;
class Preferences;
class SecretStore;

// The main screen's state and operations: the in-memory vault, the cloud session, the store
// operations on both, the per-second redraw, and the transient messages.
class HomeScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(HomeScreenController)
    Q_PROPERTY(VaultListModel* entries READ entries CONSTANT)
    Q_PROPERTY(MessageQueue* messages READ messages CONSTANT)
    Q_PROPERTY(EntryDialog* entryDialog READ entryDialog CONSTANT)
    Q_PROPERTY(bool vaultEmpty READ vaultEmpty NOTIFY vaultChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY sessionChanged)
    // Advances once a second; everything drawn from the clock binds to it.
    Q_PROPERTY(int tick READ tick NOTIFY tickChanged)

public:
    using Clock = std::function<std::int64_t()>;

    // Created from QML: takes the application's services (see Services).
    explicit HomeScreen(QObject* parent = nullptr);
    HomeScreen(SecretStore& store, Preferences& preferences, const AppLocalizations& texts,
               QObject* parent = nullptr);
    ~HomeScreen() override;

    VaultListModel* entries() { return &m_model; }
    MessageQueue* messages() { return &m_messages; }
    EntryDialog* entryDialog() { return &m_entryDialog; }
    bool vaultEmpty() const { return m_vault.empty(); }
    bool signedIn() const { return m_cloudEmail.has_value(); }
    int tick() const { return m_tick; }
    const Vault& vault() const { return m_vault; }
    std::optional<QString> cloudEmail() const { return m_cloudEmail; }
    std::optional<QString> cloudPassword() const { return m_cloudPassword; }
    // Saves wait until the stored vault has been read; a store that could not be read (locked,
    // unavailable, or an unreadable value that could not be kept aside) is not written in this run.
    bool vaultWritable() const { return m_vaultWritable; }

    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Start-up: load the vault, then the stored session; the redraw timer runs from now on.
    Q_INVOKABLE void start();
    QCoro::Task<> startUp();

    QCoro::Task<bool> loadLocalTokens();
    QCoro::Task<> loadCloudCredentials();
    QCoro::Task<> saveLocalTokens();

    // The entry dialog's Save: replace at `editIndex` (append when absent or no longer in the
    // vault), then save without waiting.
    void storeEntry(std::optional<std::size_t> editIndex, TokenEntry entry);

    // Opens the entry dialog for a new entry (index < 0) or for the entry at `editIndex`.
    Q_INVOKABLE void showEntryDialog(int editIndex = -1);
    // The card's confirmed delete: remove, redraw, save without waiting.
    Q_INVOKABLE void deleteEntry(int index);

    // What the card at `index` shows right now: code, codeText, nextText, secondsLeft,
    // progress (0..1) and urgency ("normal", "warning" below 11 s, "danger" below 6 s).
    // `tick` is not used: passing `tick` from a binding makes the binding depend on it (a bare
    // read of the property in the binding is dropped by the QML compiler).
    Q_INVOKABLE QVariantMap card(int index, int tick = 0) const;
    // Puts the code (unformatted) on the clipboard and says so.
    Q_INVOKABLE void copyCode(const QString& code);

signals:
    void vaultChanged();
    void sessionChanged();
    void tickChanged();
    void entryDialogRequested();

private:
    enum class LoadState { NotStarted, Loading, Loaded, Failed };

    void refuseWrites(const QString& reason);

    SecretStore& m_store;
    Preferences& m_preferences;
    const AppLocalizations& m_texts;
    Vault m_vault;
    VaultListModel m_model{m_vault};
    MessageQueue m_messages;
    EntryDialog m_entryDialog{*this};
    std::optional<QString> m_cloudEmail;
    std::optional<QString> m_cloudPassword;
    QTimer m_refreshTimer;
    int m_tick = 0;
    Clock m_clock;
    LoadState m_loadState = LoadState::NotStarted;
    bool m_vaultWritable = true;
};

} // namespace kestrim
