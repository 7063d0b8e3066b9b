/*
 * Connects the home screen's dialogs, clipboard and messages to a VaultSession and its SyncEngine.
 * Changes to the vault go through the session, whose signals are passed on under this class's own
 * names or turned into messages. Cloud actions are coroutines that wait for a dialog or the engine
 * and then report the outcome. As the screen may be destroyed during such a wait, those that use
 * it afterwards hold a QPointer to it and test that first. Rows can shift while a dialog is open,
 * so edits and keyed deletions look up their entry again before changing anything.
 */
#include "ui/home_screen.h"

#include "cloud/await_signal.h"
#include "core/totp.h"
#include "l10n/app_localizations.h"
#include "platform/preferences.h"
#include "ui/cloud_auth_screen.h"
#include "ui/cloud_texts.h"
#include "ui/ui_log.h"

#include <QJsonValue>
#include <QPointer>
#include <QScopeGuard>

namespace kestrim {

// Delegates with a reference to the session, then takes ownership of it. Moving the unique_ptr
// leaves the session at the same address, so m_session stays valid. `ownSession` must not be null,
// as it is dereferenced first.
HomeScreen::HomeScreen(std::unique_ptr<VaultSession> ownSession, Preferences& preferences,
                       const AppLocalizations& texts, QObject* parent)
    : HomeScreen(*ownSession, preferences, texts, parent) {
    m_ownSession = std::move(ownSession);
}

HomeScreen::HomeScreen(VaultSession& session, Preferences& preferences,
                       const AppLocalizations& texts, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_texts(texts)
    , m_clock([] { return currentTimeMillis(); }) {
    // A missing preference gives the clipboard's default delay, and a negative one is raised to
    // zero: a stored -5 becomes 0.
    const int clearSeconds =
        preferences.intValue(QString::fromLatin1(Preferences::kClipboardClearSeconds))
            .value_or(int(SecretClipboard::kDefaultClearAfter.count()));
    m_clipboard.setClearAfter(std::chrono::seconds(std::max(0, clearSeconds)));
    // The dialog hands back the target it was opened with, empty for a new entry, and storeEntry
    // uses it to find the row again.
    connect(&m_entryDialog, &EntryDialog::accepted, this,
            [this](const std::optional<EditTarget>& original, const TokenEntry& entry) {
                storeEntry(original, entry);
            });
    connect(&m_entryDialog, &EntryDialog::showRequested, this, &HomeScreen::entryDialogRequested);
    connect(&m_session, &VaultSession::vaultChanged, this, &HomeScreen::vaultChanged);
    connect(&m_session, &VaultSession::localVaultChanged, this, &HomeScreen::localVaultChanged);
    connect(&m_session, &VaultSession::pendingSavesChanged, this, &HomeScreen::pendingSavesChanged);
    connect(&m_session, &VaultSession::unsavedChangesChanged, this,
            &HomeScreen::unsavedChangesChanged);
    connect(&m_session, &VaultSession::keptAside, this,
            [this] { m_messages.show(m_texts.vaultUnreadable()); });
    connect(&m_session, &VaultSession::saveFailed, this,
            [this] { m_messages.show(m_texts.vaultSaveFailed()); });
    SyncEngine& sync = m_session.sync();
    connect(&sync, &SyncEngine::sessionChanged, this, &HomeScreen::sessionChanged);
    connect(&sync, &SyncEngine::cloudVaultChanged, this, &HomeScreen::cloudVaultChanged);
    connect(&sync, &SyncEngine::tasksChanged, this, &HomeScreen::cloudTasksChanged);
    connect(&sync, &SyncEngine::synced, this,
            [this] { m_messages.show(m_texts.syncedWithCloud(), 1000); });
    connect(&sync, &SyncEngine::sessionExpired, this,
            [this] { m_messages.show(m_texts.cloudSessionExpired()); });
    connect(&sync, &SyncEngine::accountMovedToEndToEnd, this,
            [this] { m_messages.show(m_texts.accountMovedToEndToEnd()); });
    connect(&sync, &SyncEngine::entriesMerged, this,
            [this](int count) { m_messages.show(m_texts.mergedEntries(count), 3000); });
    connect(&sync, &SyncEngine::problemChanged, this, &HomeScreen::cloudProblemChanged);
    connect(&sync, &SyncEngine::pendingRemovalChanged, this, &HomeScreen::pendingRemovalChanged);
    // The engine is given the translated mark as UTF-8, since it takes a std::string.
    sync.setConflictMark(m_texts.conflictMark().toStdString());
}

HomeScreen::~HomeScreen() = default;

// Nothing here touches the screen after the wait, so no QPointer is needed; the same holds for the
// other coroutines that only forward to the session or engine.
QCoro::Task<> HomeScreen::startUp() {
    co_await m_session.startUp();
}

QCoro::Task<bool> HomeScreen::loadLocalTokens() {
    co_return co_await m_session.load();
}

void HomeScreen::retryLoad() {
    m_session.retryLoad();
}

QCoro::Task<> HomeScreen::loadCloudCredentials() {
    co_await m_session.sync().resumeSession();
}

// Builds the text from the engine's current problem on each call, so there is no stored copy to
// keep in step. Empty means there is no problem.
QString HomeScreen::cloudProblem() const {
    const SyncProblem& problem = m_session.sync().problem();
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
    // Reached only by a value outside the enumerators handled above.
    return {};
}

void HomeScreen::confirmRemoval(bool remove) {
    m_session.sync().resolveRemoval(remove); // runs on by itself
}

QCoro::Task<bool> HomeScreen::saveLocalTokens() {
    co_return co_await m_session.save();
}

// Replaces the edited entry if it can still be found, and otherwise appends, so the user's input
// is not lost when the row was changed or removed meanwhile. Example: the dialog opened on row 2
// and row 0 was then deleted; row 2 no longer matches, the search finds the entry at row 1, and
// that row is replaced.
void HomeScreen::storeEntry(const std::optional<EditTarget>& original, TokenEntry entry) {
    std::optional<std::size_t> row;
    const Vault& vault = m_session.vault();
    if (original) {
        // Where the dialog's entry is now: still at its place, or the first entry that holds
        // the same; gone when none does.
        if (original->index < vault.size() && vault.at(original->index) == original->entry) {
            row = original->index;
        } else {
            for (std::size_t i = 0; i < vault.size(); ++i) {
                if (vault.at(i) == original->entry) {
                    row = i;
                    break;
                }
            }
        }
    }
    if (row)
        m_session.replaceEntry(*row, std::move(entry));
    else
        m_session.appendEntry(std::move(entry)); // new, or gone from under the dialog: keep it
}

// An index outside the vault, such as -1, opens the dialog empty for a new entry. Otherwise the
// dialog gets the row and the entry itself, which storeEntry later needs to recognise it.
void HomeScreen::showEntryDialog(int editIndex) {
    if (editIndex >= 0 && std::size_t(editIndex) < vault().size()) {
        const TokenEntry& entry = vault().at(std::size_t(editIndex));
        m_entryDialog.open(std::size_t(editIndex), entry, EntryDialog::fieldsOf(entry));
    } else {
        m_entryDialog.open(std::nullopt, std::nullopt, {});
    }
    emit entryDialogRequested();
}

// Returns the session's id for the row as text, to be handed back to deleteEntry. Unlike the row
// number, it still names the same entry after rows have shifted.
QString HomeScreen::entryKey(int index) const {
    if (index < 0 || std::size_t(index) >= vault().size())
        return QString();
    return QString::number(m_session.idAt(std::size_t(index)));
}

// A key that is not empty decides alone, and `index` is then ignored. With index 2 and key "7",
// the entry with id 7 is removed even if it now stands at row 1. A key that is not a number
// removes nothing; falling back to the index could delete a different entry.
void HomeScreen::deleteEntry(int index, const QString& key) {
    std::optional<std::size_t> row;
    if (!key.isEmpty()) {
        // The vault may have changed while the confirmation was open: the entry it asked about,
        // wherever it is now.
        bool isNumber = false;
        const quint64 id = key.toULongLong(&isNumber);
        if (isNumber)
            row = m_session.rowOfId(id);
    } else if (index >= 0 && std::size_t(index) < vault().size()) {
        row = std::size_t(index);
    }
    if (row)
        m_session.removeEntry(*row);
}

void HomeScreen::copyCode(const QString& code) {
    m_clipboard.copy(code);
    m_messages.show(m_texts.codeCopied(), 1000);
}

// Computes the code at the moment of copying from m_clock. An index outside the vault is ignored,
// which covers a row that has just disappeared.
void HomeScreen::copyCurrentCode(int index) {
    if (index < 0 || std::size_t(index) >= vault().size())
        return;
    copyCode(QString::fromStdString(generateTOTP(vault().at(std::size_t(index)), m_clock())));
}

// ---- Cloud ----

QCoro::Task<> HomeScreen::syncToCloud() {
    co_await m_session.sync().upload();
}

QCoro::Task<> HomeScreen::syncFromCloud() {
    co_await m_session.sync().download();
}

// The returned task is discarded: a QCoro coroutine starts running when called and continues
// without its task object. The other callers marked "runs on by itself" rely on this too.
void HomeScreen::startReplaceCloudVault() {
    replaceCloudVault(); // runs on by itself
}

QCoro::Task<> HomeScreen::replaceCloudVault() {
    co_await m_session.sync().replaceCloudVault();
}

void HomeScreen::cloudButtonClicked() {
    openCloudMenu(); // runs on by itself
}

// Opens the menu when signed in; otherwise runs a whole sign-in, from showing the screen to
// offering end-to-end encryption.
QCoro::Task<> HomeScreen::openCloudMenu() {
    if (signedIn()) {
        emit cloudMenuRequested();
        co_return;
    }
    if (!m_session.sync().api()) {
        qCWarning(lcUi) << "No cloud service is set up";
        co_return;
    }
    QPointer<HomeScreen> self(this);
    ++m_signInTasks;
    emit cloudTasksChanged();
    // Undoes the count on every way out below, including the early returns. It tests its own copy
    // of the pointer because the screen may be gone by then.
    const auto done = qScopeGuard([self] {
        if (self) {
            --self->m_signInTasks;
            emit self->cloudTasksChanged();
        }
    });
    QPointer<CloudAuthScreen> screen = new CloudAuthScreen(m_session.sync().api(), m_texts, this);
    emit cloudAuthScreenRequested(screen);
    // A receiver of the signal above may already have closed the screen. Its `closed` would then
    // have passed, and waiting for it now could go on until the screen is destroyed.
    if (screen->isShown())
        co_await signalOrDestroyed(screen.data(), &CloudAuthScreen::closed);
    if (!self || !screen)
        co_return;
    // The result is copied out before the screen is given up. deleteLater is used because this
    // code may be resuming from within the screen's own signal.
    const std::optional<SignInResult> result = screen->result();
    screen->deleteLater();
    if (!result)
        co_return;
    // (Built first: g++ 12 cannot keep a braced temporary alive across co_await.)
    Session session = result->session();
    co_await m_session.sync().signIn(std::move(session));
    // signIn reports nothing back here, so the state is asked afterwards: the offer makes sense
    // only if a session exists and the account is not end-to-end encrypted yet.
    if (self && result->endToEndOffered && signedIn() && !endToEnd())
        emit endToEndOfferRequested();
}

void HomeScreen::answerEndToEndOffer(bool yes) {
    if (yes)
        moveToEndToEnd(); // runs on by itself
}

QCoro::Task<> HomeScreen::moveToEndToEnd() {
    QPointer<HomeScreen> self(this);
    const AccountActionResult result = co_await m_session.sync().moveToEndToEnd(e2e::KdfParams{});
    // (A refusal that ended the session has said why already.)
    if (self && (signedIn() || result.status != AccountActionResult::Status::Refused))
        report(result, m_texts.endToEndTurnedOn());
}

// Shows one message for the outcome, with `done` as the text for success. A dropped action stays
// silent.
void HomeScreen::report(const AccountActionResult& result, const QString& done) {
    switch (result.status) {
    case AccountActionResult::Status::Done:
        m_messages.show(done);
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
    // Stops if the screen or dialog went away, if the dialog finished with false, or if the
    // session ended while it was open. `self` comes first because the dialog is a member of the
    // screen.
    if (!self || !finished || !std::get<0>(*finished) || !signedIn())
        co_return;
    // Must be read before the next line empties the fields.
    const QString newPassword = m_changePasswordDialog.newPassword();
    m_changePasswordDialog.setFields({}, {}); // the dialog keeps no password once closed
    const AccountActionResult result = co_await m_session.sync().changePassword(newPassword);
    if (self)
        report(result, m_texts.passwordChanged());
}

void HomeScreen::startLogout() {
    logout(); // runs on by itself
}

QCoro::Task<> HomeScreen::logout() {
    co_await m_session.sync().endSession(true);
}

void HomeScreen::startDeleteAccount() {
    deleteAccount(); // runs on by itself
}

QCoro::Task<> HomeScreen::deleteAccount() {
    QPointer<HomeScreen> self(this);
    const AccountActionResult result = co_await m_session.sync().deleteAccount();
    // A refusal keeps the account, so the session stays and the user learns why.
    if (self && result.status == AccountActionResult::Status::Refused)
        m_messages.show(apiError(result.errorCode, m_texts));
}

} // namespace kestrim
