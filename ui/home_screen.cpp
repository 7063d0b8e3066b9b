#include "ui/home_screen.h"

#include "cloud/await_signal.h"
#include "core/totp.h"
#include "l10n/app_localizations.h"
#include "platform/preferences.h"
#include "storage/secret_store.h"
#include "ui/cloud_auth_screen.h"
#include "ui/cloud_texts.h"
#include "ui/services.h"
#include "ui/ui_log.h"

#include <QJsonValue>
#include <QPointer>
#include <QScopeGuard>

namespace kestrim {

namespace {
SecretStore& requireStore() {
    Q_ASSERT_X(Services::instance().store, "HomeScreen", "no secure store set up");
    return *Services::instance().store;
}
Preferences& requirePreferences() {
    Q_ASSERT_X(Services::instance().preferences, "HomeScreen", "no preferences set up");
    return *Services::instance().preferences;
}
const AppLocalizations& requireTexts() {
    Q_ASSERT_X(Services::instance().texts, "HomeScreen", "no text catalogue set up");
    return *Services::instance().texts;
}
} // namespace

HomeScreen::HomeScreen(QObject* parent)
    : HomeScreen(requireStore(), requirePreferences(), requireTexts(), Services::instance().api,
                 parent) {}

HomeScreen::HomeScreen(SecretStore& store, Preferences& preferences, const AppLocalizations& texts,
                       const ApiClient* api, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_preferences(preferences)
    , m_texts(texts)
    , m_clock([] { return currentTimeMillis(); })
    , m_local(store,
              LocalVault::SavedMarker{
                  [&preferences] {
                      return preferences.boolValue(QString::fromLatin1(Preferences::kVaultSaved))
                          .value_or(false);
                  },
                  [&preferences] {
                      return preferences.setBool(QString::fromLatin1(Preferences::kVaultSaved),
                                                 true);
                  }})
    , m_sync(m_vaultAccess, store,
             UnconfirmedChangesMarker{
                 [&preferences] {
                     return preferences
                         .boolValue(QString::fromLatin1(Preferences::kCloudChangesPending))
                         .value_or(false);
                 },
                 [&preferences](bool pending) {
                     return preferences.setBool(
                         QString::fromLatin1(Preferences::kCloudChangesPending), pending);
                 }},
             api) {
    const int clearSeconds =
        preferences.intValue(QString::fromLatin1(Preferences::kClipboardClearSeconds))
            .value_or(int(SecretClipboard::kDefaultClearAfter.count()));
    m_clipboard.setClearAfter(std::chrono::seconds(std::max(0, clearSeconds)));
    connect(&m_entryDialog, &EntryDialog::accepted, this,
            [this](const std::optional<EditTarget>& original, const TokenEntry& entry) {
                storeEntry(original, entry);
            });
    connect(&m_sync, &SyncEngine::sessionChanged, this, &HomeScreen::sessionChanged);
    connect(&m_sync, &SyncEngine::cloudVaultChanged, this, &HomeScreen::cloudVaultChanged);
    connect(&m_sync, &SyncEngine::tasksChanged, this, &HomeScreen::cloudTasksChanged);
    connect(&m_sync, &SyncEngine::synced, this,
            [this] { m_messages.show(m_texts.syncedWithCloud(), 1000); });
    connect(&m_sync, &SyncEngine::sessionExpired, this,
            [this] { m_messages.show(m_texts.cloudSessionExpired()); });
    connect(&m_sync, &SyncEngine::entriesMerged, this,
            [this](int count) { m_messages.show(m_texts.mergedEntries(count), 3000); });
    connect(&m_sync, &SyncEngine::problemChanged, this, &HomeScreen::cloudProblemChanged);
    connect(&m_sync, &SyncEngine::pendingRemovalChanged, this, &HomeScreen::pendingRemovalChanged);
    m_sync.setConflictMark(m_texts.conflictMark().toStdString());
    m_saveRetry.setSingleShot(true);
    connect(&m_saveRetry, &QTimer::timeout, this, [this] {
        if (m_unsaved && m_local.writable())
            writeLocalVault(); // runs on by itself; a failure arms the timer again
    });
}

HomeScreen::~HomeScreen() = default;

void HomeScreen::start() {
    if (m_loadState != LoadState::NotStarted)
        return;
    startUp(); // runs on by itself; results reach the screen through its signals
}

QCoro::Task<> HomeScreen::startUp() {
    QPointer<HomeScreen> self(this);
    const bool loaded = co_await loadLocalTokens();
    if (!self || !loaded)
        co_return;
    co_await loadCloudCredentials();
}

QCoro::Task<bool> HomeScreen::loadLocalTokens() {
    QPointer<HomeScreen> self(this);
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
        m_messages.show(m_texts.vaultUnreadable());

    // Saves wait for the read (see saveLocalTokens); entries the user added meanwhile are
    // saved now, behind the stored ones.
    const bool addedMeanwhile = !m_vault.empty();
    std::vector<TokenEntry> entries = loaded.vault->entries();
    entries.insert(entries.end(), m_vault.begin(), m_vault.end());
    m_model.replaceAll(std::move(entries));
    emit vaultChanged();
    if (addedMeanwhile)
        saveLocalTokens();
    co_return true;
}

void HomeScreen::retryLoad() {
    if (m_loadState == LoadState::Loading || !storedVaultUnavailable())
        return;
    // (A lambda coroutine must not capture: the task holds `this` through its argument.)
    [](HomeScreen* home) -> QCoro::Task<> {
        QPointer<HomeScreen> self(home);
        const bool loaded = co_await home->loadLocalTokens();
        if (self && loaded && !home->signedIn())
            co_await home->loadCloudCredentials();
    }(this);
}

QCoro::Task<> HomeScreen::loadCloudCredentials() {
    co_await m_sync.resumeSession();
}

void HomeScreen::VaultAccess::replaceEntries(std::vector<TokenEntry> entries) {
    m_home.m_model.replaceAll(std::move(entries));
    emit m_home.vaultChanged();
}

QCoro::Task<bool> HomeScreen::writeLocalVault() {
    QPointer<HomeScreen> self(this);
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

void HomeScreen::setUnsaved(bool unsaved) {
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

QString HomeScreen::cloudProblem() const {
    const SyncProblem& problem = m_sync.problem();
    switch (problem.kind) {
    case SyncProblem::Kind::None:
        return {};
    case SyncProblem::Kind::RequestFailed:
        return apiFailureText(problem.request, m_texts);
    case SyncProblem::Kind::Refused:
        return apiError(problem.errorCode, m_texts);
    case SyncProblem::Kind::KeepsChanging:
        return m_texts.syncKeepsChanging();
    case SyncProblem::Kind::CopyNotKept:
        return m_texts.syncCopyNotKept();
    case SyncProblem::Kind::NotSaved:
        return m_texts.vaultSaveFailed();
    }
    return {};
}

void HomeScreen::confirmRemoval(bool remove) {
    m_sync.resolveRemoval(remove); // runs on by itself
}

QCoro::Task<bool> HomeScreen::saveLocalTokens() {
    QPointer<HomeScreen> self(this);
    if (storedVaultUnavailable()) {
        qCWarning(lcUi) << "Not saving: the stored vault could not be read in this run";
        m_messages.show(m_texts.vaultSaveFailed());
        co_return false;
    }
    m_sync.noteLocalChange();
    if (m_loadState != LoadState::Done)
        co_return true; // writing now could replace a vault not read yet; the load saves afterwards
    const bool saved = co_await writeLocalVault();
    if (!self)
        co_return false;
    if (!saved) {
        m_messages.show(m_texts.vaultSaveFailed());
        co_return false;
    }
    if (signedIn())
        syncToCloud(); // runs on by itself
    emit vaultChanged();
    co_return true;
}

void HomeScreen::storeEntry(const std::optional<EditTarget>& original, TokenEntry entry) {
    std::optional<std::size_t> row;
    if (original) {
        // Where the dialog's entry is now: still at its place, or the first entry that holds
        // the same; gone when none does.
        if (original->index < m_vault.size() && m_vault.at(original->index) == original->entry) {
            row = original->index;
        } else {
            for (std::size_t i = 0; i < m_vault.size(); ++i) {
                if (m_vault.at(i) == original->entry) {
                    row = i;
                    break;
                }
            }
        }
    }
    if (row) {
        m_sync.noteRemoved(m_vault.at(*row)); // the old version: no merge brings it back
        m_model.replaceAt(*row, std::move(entry));
    } else
        m_model.append(std::move(entry)); // new, or gone from under the dialog: keep it
    emit vaultChanged();
    saveLocalTokens();
}

QCoro::Task<bool> HomeScreen::addImportedEntries(std::vector<TokenEntry> entries) {
    if (storedVaultUnavailable()) {
        m_messages.show(m_texts.storedVaultUnavailable());
        co_return false;
    }
    for (TokenEntry& entry : entries)
        m_model.append(std::move(entry));
    emit vaultChanged();
    co_return co_await saveLocalTokens();
}

void HomeScreen::showEntryDialogFor(const TokenEntry& entry) {
    m_entryDialog.open(std::nullopt, std::nullopt, {});
    m_entryDialog.fillFrom(entry);
    emit entryDialogRequested();
}

void HomeScreen::showEntryDialog(int editIndex) {
    if (editIndex >= 0 && std::size_t(editIndex) < m_vault.size()) {
        const TokenEntry& entry = m_vault.at(std::size_t(editIndex));
        m_entryDialog.open(std::size_t(editIndex), entry, EntryDialog::fieldsOf(entry));
    } else {
        m_entryDialog.open(std::nullopt, std::nullopt, {});
    }
    emit entryDialogRequested();
}

QString HomeScreen::entryKey(int index) const {
    if (index < 0 || std::size_t(index) >= m_vault.size())
        return QString();
    return QString::fromStdString(
        writeVaultDocument(Vault(std::vector<TokenEntry>{m_vault.at(std::size_t(index))})));
}

void HomeScreen::deleteEntry(int index, const QString& key) {
    if (!key.isEmpty() && entryKey(index) != key) {
        // The vault changed while the confirmation was open: find the entry it asked about.
        index = -1;
        for (std::size_t i = 0; i < m_vault.size(); ++i) {
            if (entryKey(int(i)) == key) {
                index = int(i);
                break;
            }
        }
    }
    if (index < 0 || std::size_t(index) >= m_vault.size())
        return;
    m_sync.noteRemoved(m_vault.at(std::size_t(index)));
    if (!m_model.removeAt(std::size_t(index)))
        return;
    emit vaultChanged();
    saveLocalTokens();
}

void HomeScreen::copyCode(const QString& code) {
    m_clipboard.copy(code);
    m_messages.show(m_texts.codeCopied(), 1000);
}

void HomeScreen::copyCurrentCode(int index) {
    if (index < 0 || std::size_t(index) >= m_vault.size())
        return;
    copyCode(QString::fromStdString(generateTOTP(m_vault.at(std::size_t(index)), m_clock())));
}

// ---- Cloud ----

QCoro::Task<StoreReply> HomeScreen::saveCloudCredentials() {
    co_return co_await m_sync.saveCredentials();
}

QCoro::Task<StoreReply> HomeScreen::clearCloudCredentials() {
    co_return co_await m_sync.clearCredentials();
}

QCoro::Task<ApiResult> HomeScreen::apiCall(QString action, ApiFields extra) {
    co_return co_await m_sync.call(std::move(action), std::move(extra));
}

QCoro::Task<> HomeScreen::syncToCloud() {
    co_await m_sync.upload();
}

QCoro::Task<> HomeScreen::syncFromCloud() {
    co_await m_sync.download();
}

void HomeScreen::startReplaceCloudVault() {
    replaceCloudVault(); // runs on by itself
}

QCoro::Task<> HomeScreen::replaceCloudVault() {
    co_await m_sync.replaceCloudVault();
}

void HomeScreen::cloudButtonClicked() {
    openCloudMenu(); // runs on by itself
}

QCoro::Task<> HomeScreen::openCloudMenu() {
    if (signedIn()) {
        emit cloudMenuRequested();
        co_return;
    }
    if (!m_sync.api()) {
        qCWarning(lcUi) << "No cloud service is set up";
        co_return;
    }
    QPointer<HomeScreen> self(this);
    ++m_signInTasks;
    emit cloudTasksChanged();
    const auto done = qScopeGuard([self] {
        if (self) {
            --self->m_signInTasks;
            emit self->cloudTasksChanged();
        }
    });
    QPointer<CloudAuthScreen> screen = new CloudAuthScreen(*m_sync.api(), m_texts, this);
    emit cloudAuthScreenRequested(screen);
    if (screen->isShown())
        co_await signalOrDestroyed(screen.data(), &CloudAuthScreen::closed);
    if (!self || !screen)
        co_return;
    const std::optional<SignInResult> result = screen->result();
    screen->deleteLater();
    if (!result)
        co_return;
    // (Built first: g++ 12 cannot keep a braced temporary alive across co_await.)
    Session session{result->email, result->password};
    co_await m_sync.signIn(std::move(session));
}

void HomeScreen::forceSync() {
    syncFromCloud(); // runs on by itself
}

void HomeScreen::startChangePassword() {
    changePassword(); // runs on by itself
}

QCoro::Task<> HomeScreen::changePassword() {
    QPointer<HomeScreen> self(this);
    m_changePasswordDialog.open();
    emit changePasswordDialogRequested();
    const auto finished =
        co_await signalOrDestroyed(&m_changePasswordDialog, &ChangePasswordDialog::finished);
    if (!self || !finished || !std::get<0>(*finished) || !signedIn())
        co_return;
    const QString newPassword = m_changePasswordDialog.newPassword();
    m_changePasswordDialog.setFields({}, {}); // the dialog keeps no password once closed
    const AccountActionResult result = co_await m_sync.changePassword(newPassword);
    if (!self)
        co_return;
    switch (result.status) {
    case AccountActionResult::Status::Done:
        m_messages.show(m_texts.passwordChanged());
        break;
    case AccountActionResult::Status::RequestFailed:
        m_messages.show(apiFailureText(result.request, m_texts));
        break;
    case AccountActionResult::Status::Refused:
        m_messages.show(apiError(result.errorCode, m_texts));
        break;
    case AccountActionResult::Status::Dropped:
        break;
    }
}

void HomeScreen::startLogout() {
    logout(); // runs on by itself
}

QCoro::Task<> HomeScreen::logout() {
    co_await m_sync.endSession(true);
}

void HomeScreen::startDeleteAccount() {
    deleteAccount(); // runs on by itself
}

QCoro::Task<> HomeScreen::deleteAccount() {
    QPointer<HomeScreen> self(this);
    const AccountActionResult result = co_await m_sync.deleteAccount();
    // A refusal keeps the account, so the session stays and the user learns why.
    if (self && result.status == AccountActionResult::Status::Refused)
        m_messages.show(apiError(result.errorCode, m_texts));
}

} // namespace kestrim
