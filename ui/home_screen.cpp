#include "ui/home_screen.h"

#include "cloud/vault_cipher.h"
#include "core/totp.h"
#include "l10n/app_localizations.h"
#include "storage/secret_store.h"
#include "ui/await_signal.h"
#include "ui/cloud_auth_screen.h"
#include "ui/preferences.h"
#include "ui/services.h"
#include "ui/ui_log.h"

#include <QClipboard>
#include <QGuiApplication>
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
    , m_api(api)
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
                  }}) {
    // The redraw follows the clock's second boundaries, so a new code shows as its period starts.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        ++m_tick;
        emit tickChanged();
        scheduleTick();
    });
}

void HomeScreen::scheduleTick() {
    // A few milliseconds past the boundary: a timer that fires a hair early would otherwise
    // redraw the old second once more.
    constexpr std::int64_t kPastBoundaryMs = 3;
    const std::int64_t now = m_clock();
    const std::int64_t intoSecond = ((now % 1000) + 1000) % 1000;
    m_refreshTimer.start(int(1000 - intoSecond + kPastBoundaryMs));
}

// While it lives, one more cloud task runs (cloudTasks()).
class HomeScreen::CloudTask {
public:
    explicit CloudTask(HomeScreen* home)
        : m_home(home) {
        ++home->m_cloudTasks;
        emit home->cloudTasksChanged();
    }
    ~CloudTask() {
        if (m_home) {
            --m_home->m_cloudTasks;
            emit m_home->cloudTasksChanged();
        }
    }
    CloudTask(const CloudTask&) = delete;
    CloudTask& operator=(const CloudTask&) = delete;

private:
    QPointer<HomeScreen> m_home;
};

HomeScreen::~HomeScreen() = default;

void HomeScreen::start() {
    if (m_loadState != LoadState::NotStarted)
        return;
    startUp(); // runs on by itself; results reach the screen through its signals
}

QCoro::Task<> HomeScreen::startUp() {
    scheduleTick();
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
    QPointer<HomeScreen> self(this);
    const StoreReply email = co_await m_store.read(storekeys::cloud_email);
    if (!self)
        co_return;
    const StoreReply password = co_await m_store.read(storekeys::cloud_password);
    if (!self)
        co_return;
    if (email.failed() || password.failed()) {
        qCWarning(lcUi).noquote() << "Could not read the stored cloud credentials:"
                                  << (email.failed() ? email.error : password.error);
        co_return;
    }
    if (!email.ok() || !password.ok())
        co_return;
    // Nothing is uploaded before this run has read the account's cloud vault: it may be one
    // this device cannot read, or hold entries this device lacks.
    m_cloudVaultRead = false;
    setSession(Session{email.value, password.value});
    syncFromCloud(); // runs on by itself
}

QCoro::Task<bool> HomeScreen::writeLocalVault() {
    QPointer<HomeScreen> self(this);
    ++m_pendingSaves;
    const auto done = qScopeGuard([self] {
        if (self)
            --self->m_pendingSaves;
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
    if (result.status == LocalVault::SaveResult::Status::Saved)
        co_return true;
    if (result.status == LocalVault::SaveResult::Status::Refused) {
        qCWarning(lcUi) << "Not saving: the stored vault could not be read in this run";
        emit localVaultChanged();
    } else {
        qCWarning(lcUi).noquote() << "Could not save the vault:" << result.error;
    }
    co_return false;
}

QCoro::Task<> HomeScreen::saveLocalTokens() {
    QPointer<HomeScreen> self(this);
    if (storedVaultUnavailable()) {
        qCWarning(lcUi) << "Not saving: the stored vault could not be read in this run";
        m_messages.show(m_texts.vaultSaveFailed());
        co_return;
    }
    ++m_changeSerial;
    // Until an upload carrying this change is confirmed (signed in or not: a later sign-in must
    // not let the cloud's older version of an edited account win).
    setUnconfirmedChanges(true);
    if (m_loadState != LoadState::Done)
        co_return; // writing now could replace a vault not read yet; the load saves afterwards
    const bool saved = co_await writeLocalVault();
    if (!self)
        co_return;
    if (!saved) {
        m_messages.show(m_texts.vaultSaveFailed());
        co_return;
    }
    if (signedIn())
        syncToCloud(); // runs on by itself
    emit vaultChanged();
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
    if (row)
        m_model.replaceAt(*row, std::move(entry));
    else
        m_model.append(std::move(entry)); // new, or gone from under the dialog: keep it
    emit vaultChanged();
    saveLocalTokens();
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
    if (index < 0 || !m_model.removeAt(std::size_t(index)))
        return;
    emit vaultChanged();
    saveLocalTokens();
}

QVariantMap HomeScreen::card(int index, int /*tick*/) const {
    if (index < 0 || std::size_t(index) >= m_vault.size())
        return {};
    const TokenEntry& entry = m_vault.at(std::size_t(index));
    const std::int64_t now = m_clock();
    const std::string code = generateTOTP(entry, now);
    const std::string next = generateNextTOTP(entry, now);
    const std::int64_t left = timeLeft(entry, now);
    const std::int64_t period = memberInteger(entry, member::period, kDefaultPeriod);
    const double progress = period >= 1 ? double(left) / double(period) : 1.0;
    const char* urgency = left <= 5 ? "danger" : left <= 10 ? "warning" : "normal";
    return {{QStringLiteral("code"), QString::fromStdString(code)},
            {QStringLiteral("codeText"), QString::fromStdString(fmt(code))},
            {QStringLiteral("nextText"), QString::fromStdString(fmt(next))},
            {QStringLiteral("secondsLeft"), qint64(left)},
            {QStringLiteral("progress"), progress},
            {QStringLiteral("urgency"), QString::fromLatin1(urgency)}};
}

void HomeScreen::copyCode(const QString& code) {
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(code);
    m_messages.show(m_texts.codeCopied(), 1000);
}

void HomeScreen::copyCurrentCode(int index) {
    if (index < 0 || std::size_t(index) >= m_vault.size())
        return;
    copyCode(QString::fromStdString(generateTOTP(m_vault.at(std::size_t(index)), m_clock())));
}

// ---- Cloud session and sync ----

namespace {
const QString kErrorKey = QStringLiteral("error");
bool endsSession(const std::optional<QString>& error) {
    return error == QLatin1String("invalid_creds") || error == QLatin1String("account_locked");
}
void logSyncError(const QString& what) {
    qCDebug(lcUi).noquote() << QStringLiteral("Sync error: ") + what;
}
void logCloudSyncError(const QString& what) {
    qCDebug(lcUi).noquote() << QStringLiteral("Cloud sync error: ") + what;
}
} // namespace

void HomeScreen::setSession(std::optional<Session> session) {
    m_session = std::move(session);
    emit sessionChanged();
}

bool HomeScreen::hasUnconfirmedChanges() const {
    return m_preferences.boolValue(QString::fromLatin1(Preferences::kCloudChangesPending))
        .value_or(false);
}

void HomeScreen::setUnconfirmedChanges(bool pending) {
    if (hasUnconfirmedChanges() == pending)
        return;
    if (!m_preferences.setBool(QString::fromLatin1(Preferences::kCloudChangesPending), pending))
        qCWarning(lcUi) << "Could not note in the preferences whether the cloud has every change";
}

QCoro::Task<StoreReply> HomeScreen::writeCredential(QString key, std::optional<QString> value) {
    // (Two statements: g++ 12 miscompiles co_await inside a conditional expression.)
    if (value)
        co_return co_await m_store.write(std::move(key), std::move(*value));
    co_return co_await m_store.remove(std::move(key));
}

QCoro::Task<StoreReply> HomeScreen::writeCredentials(std::optional<Session> session) {
    QPointer<HomeScreen> self(this);
    // (The values are prepared before each co_await: g++ 12 destroys the temporaries of a
    // conditional inside a co_await expression twice.)
    std::optional<QString> email;
    std::optional<QString> password;
    if (session) {
        email = std::move(session->email);
        password = std::move(session->password);
    }
    const StoreReply first = co_await writeCredential(storekeys::cloud_email, std::move(email));
    if (!self || !first.ok())
        co_return first;
    co_return co_await writeCredential(storekeys::cloud_password, std::move(password));
}

QCoro::Task<StoreReply> HomeScreen::saveCloudCredentials() {
    // A missing value is written as the empty string.
    Session current = m_session.value_or(Session{});
    co_return co_await writeCredentials(std::move(current));
}

QCoro::Task<StoreReply> HomeScreen::clearCloudCredentials() {
    co_return co_await writeCredentials(std::nullopt);
}

QCoro::Task<ApiResult> HomeScreen::apiCall(QString action, ApiFields extra) {
    const Session current = m_session.value_or(Session{});
    ApiFields fields{{QStringLiteral("email"), current.email},
                     {QStringLiteral("password"), current.password}};
    fields.insert(fields.end(), std::make_move_iterator(extra.begin()),
                  std::make_move_iterator(extra.end()));
    co_return co_await sendThrough(m_api, std::move(action), std::move(fields));
}

QCoro::Task<bool> HomeScreen::endSession(bool quiet) {
    QPointer<HomeScreen> self(this);
    const StoreReply cleared = co_await clearCloudCredentials();
    if (!self)
        co_return false;
    if (!cleared.ok()) {
        qCWarning(lcUi).noquote() << "Could not remove the stored cloud credentials:"
                                  << cleared.error;
        co_return false;
    }
    setSession(std::nullopt);
    if (!quiet)
        m_messages.show(m_texts.cloudSessionExpired());
    co_return true;
}

void HomeScreen::setCloudVaultUnreadable(bool unreadable) {
    if (m_cloudVaultUnreadable == unreadable)
        return;
    m_cloudVaultUnreadable = unreadable;
    emit cloudVaultChanged();
}

QCoro::Task<> HomeScreen::syncToCloud() {
    if (!signedIn())
        co_return;
    if (m_cloudVaultUnreadable) {
        // Overwriting a cloud copy this device cannot read would destroy whatever it holds:
        // only the user decides that (replaceCloudVault).
        logSyncError(QStringLiteral("the cloud copy cannot be read with this password; "
                                    "nothing is uploaded"));
        co_return;
    }
    if (!m_cloudVaultRead) {
        // Signed in, but the cloud vault has not been read since (the sign-in's download
        // failed): replacing it now would drop the entries only the cloud has. Merge first; that
        // download uploads the merged vault itself, or nothing when it fails again.
        logSyncError(QStringLiteral("the cloud vault has not been read since sign-in; "
                                    "merging before uploading"));
        co_await syncFromCloud(m_vault.entries());
        co_return;
    }
    QPointer<HomeScreen> self(this);
    m_uploadWanted = true;
    if (m_uploading) {
        // The running loop sends the vault as it is after its current upload.
        co_await signalOrDestroyed(this, &HomeScreen::uploadsSettled);
        co_return;
    }
    const CloudTask task(this);
    m_uploading = true;
    while (m_uploadWanted && signedIn() && !m_cloudVaultUnreadable) {
        m_uploadWanted = false;
        co_await uploadOnce();
        if (!self)
            co_return;
    }
    m_uploading = false;
    m_uploadWanted = false;
    emit uploadsSettled();
}

QCoro::Task<> HomeScreen::uploadOnce() {
    QPointer<HomeScreen> self(this);
    const Session sent = *session();
    const quint64 serial = m_changeSerial;
    EncryptedVault sealed;
    try {
        sealed = encryptVault(sent.password, writeVaultDocument(m_vault));
    } catch (const std::exception& error) {
        logSyncError(QString::fromUtf8(error.what()));
        co_return;
    }
    // (g++ 12 cannot keep a braced list alive across co_await: the fields are built first.)
    ApiFields fields;
    fields.emplace_back(QStringLiteral("vault"), QString::fromLatin1(sealed.vault));
    fields.emplace_back(QStringLiteral("iv"), QString::fromLatin1(sealed.iv));
    const ApiResult result = co_await apiCall(QStringLiteral("sync"), std::move(fields));
    if (!self)
        co_return;
    if (!result.ok()) {
        logSyncError(result.error);
        co_return;
    }
    // A rejection of credentials the session no longer holds (changed meanwhile) says nothing
    // about the session.
    if (endsSession(replyText(*result.reply, kErrorKey))) {
        if (session() == sent)
            co_await endSession(false);
        co_return;
    }
    if (!replySucceeded(*result.reply))
        co_return;
    if (serial == m_changeSerial && session() == sent)
        setUnconfirmedChanges(false);
    m_messages.show(m_texts.syncedWithCloud(), 1000);
}

QCoro::Task<> HomeScreen::syncFromCloud(std::optional<std::vector<TokenEntry>> localTokensToMerge) {
    if (!signedIn())
        co_return;
    QPointer<HomeScreen> self(this);
    const CloudTask task(this);
    const Session sent = *session();
    // What the vault was when the request left: a reply is combined with the vault as it is when
    // it arrives, and changes made meanwhile count as unconfirmed.
    const quint64 serialAtRequest = m_changeSerial;
    const bool unconfirmedAtRequest = hasUnconfirmedChanges();
    const ApiResult result = co_await apiCall(QStringLiteral("fetch"));
    if (!self)
        co_return;
    if (!result.ok()) {
        logCloudSyncError(result.error);
        co_return;
    }
    if (session() != sent)
        co_return; // signed out or changed while the request ran: the reply is not ours to apply
    const QJsonObject& reply = *result.reply;
    if (const auto error = replyText(reply, kErrorKey)) {
        if (endsSession(error))
            co_await endSession(false);
        co_return;
    }

    const QJsonValue vaultField = reply.value(QStringLiteral("vault"));
    if (vaultField.isUndefined() || vaultField.isNull() ||
        (vaultField.isString() && vaultField.toString().isEmpty())) {
        // No stored vault (an empty string says the same as null).
        m_cloudVaultRead = true;
        setCloudVaultUnreadable(false);
        if (!m_vault.empty())
            co_await syncToCloud();
        co_return;
    }
    const QJsonValue ivField = reply.value(QStringLiteral("iv"));
    std::optional<Vault> cloud;
    if (!vaultField.isString() || !ivField.isString()) {
        logCloudSyncError(QStringLiteral("the reply's vault or iv is not a string"));
    } else {
        try {
            cloud = readVaultDocument(decryptVault(sent.password, vaultField.toString().toUtf8(),
                                                   ivField.toString().toUtf8()));
            if (!cloud)
                logCloudSyncError(
                    QStringLiteral("the decrypted cloud vault is not a vault document"));
        } catch (const std::exception& error) {
            logCloudSyncError(QString::fromUtf8(error.what()));
        }
    }
    if (!cloud) {
        // A cloud copy this device cannot read is never overwritten without the user's say.
        setCloudVaultUnreadable(true);
        co_return;
    }
    m_cloudVaultRead = true;
    setCloudVaultUnreadable(false);

    // Local changes the service has not confirmed, including any made while the request was out,
    // win over the cloud's version of the same account; without any, a sign-in appends the local
    // entries the cloud lacks and every other download takes the cloud vault as it is.
    const bool unconfirmed =
        unconfirmedAtRequest || hasUnconfirmedChanges() || m_changeSerial != serialAtRequest;
    const quint64 serial = m_changeSerial;
    MergeResult merged{cloud->entries(), 0};
    if (unconfirmed)
        merged = mergeLocalChanges(cloud->entries(), m_vault.entries());
    else if (localTokensToMerge && !localTokensToMerge->empty())
        merged = mergeMissingEntries(cloud->entries(), m_vault.entries());
    const bool cloudLacksSomething = merged.entries != cloud->entries();

    m_model.replaceAll(std::move(merged.entries));
    emit vaultChanged();

    if (!m_local.writable()) {
        qCWarning(lcUi) << "Not writing the downloaded vault: the stored vault was not read";
    } else if (!co_await writeLocalVault()) {
        if (!self)
            co_return;
        logCloudSyncError(QStringLiteral("could not write the local vault"));
    }
    if (!self)
        co_return;

    if (!cloudLacksSomething) {
        if (unconfirmed && serial == m_changeSerial && !m_uploading)
            setUnconfirmedChanges(false); // the local vault is now the cloud's
        co_return;
    }
    setUnconfirmedChanges(true); // local until the upload is confirmed
    co_await syncToCloud();
    if (!self)
        co_return;
    if (merged.merged > 0)
        m_messages.show(m_texts.mergedEntries(int(merged.merged)), 3000);
}

void HomeScreen::startReplaceCloudVault() {
    replaceCloudVault(); // runs on by itself
}

QCoro::Task<> HomeScreen::replaceCloudVault() {
    if (!signedIn() || !m_cloudVaultUnreadable)
        co_return;
    setCloudVaultUnreadable(false);
    m_cloudVaultRead = true; // read, and deliberately set aside by the user
    setUnconfirmedChanges(true);
    co_await syncToCloud();
}

void HomeScreen::cloudButtonClicked() {
    openCloudMenu(); // runs on by itself
}

QCoro::Task<> HomeScreen::openCloudMenu() {
    if (signedIn()) {
        emit cloudMenuRequested();
        co_return;
    }
    if (!m_api) {
        qCWarning(lcUi) << "No cloud service is set up";
        co_return;
    }
    QPointer<HomeScreen> self(this);
    const CloudTask task(this);
    QPointer<CloudAuthScreen> screen = new CloudAuthScreen(*m_api, m_texts, this);
    emit cloudAuthScreenRequested(screen);
    if (screen->isShown())
        co_await signalOrDestroyed(screen.data(), &CloudAuthScreen::closed);
    if (!self || !screen)
        co_return;
    const std::optional<SignInResult> result = screen->result();
    screen->deleteLater();
    if (!result)
        co_return;

    std::vector<TokenEntry> localCopy = m_vault.entries();
    m_cloudVaultRead = false; // until the download below has read the account's vault
    setCloudVaultUnreadable(false);
    setSession(Session{result->email, result->password});
    const StoreReply saved = co_await saveCloudCredentials();
    if (!self)
        co_return;
    // Signed in for this run either way; the merge must run now, or the next upload would
    // replace the cloud vault with the local one.
    if (!saved.ok())
        qCWarning(lcUi).noquote() << "Could not store the cloud credentials:" << saved.error;
    co_await syncFromCloud(std::move(localCopy));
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
    const Session sent = *session();

    ApiFields fields;
    fields.emplace_back(QStringLiteral("new_password"), newPassword);
    const ApiResult result = co_await apiCall(QStringLiteral("change_password"), std::move(fields));
    if (!self)
        co_return;
    if (!result.ok()) {
        m_messages.show(apiFailureText(result, m_texts));
        co_return;
    }
    if (!replySucceeded(*result.reply)) {
        m_messages.show(apiError(replyText(*result.reply, kErrorKey), m_texts));
        co_return;
    }
    if (session() != sent)
        co_return; // signed out meanwhile: nothing to update
    setSession(Session{sent.email, newPassword});
    const StoreReply saved = co_await saveCloudCredentials();
    if (!self)
        co_return;
    // The service has the new password now: the cloud vault must follow it even if the store
    // failed, or no device could read it again.
    if (!saved.ok())
        qCWarning(lcUi).noquote() << "Could not store the new cloud password:" << saved.error;
    co_await syncToCloud();
    if (!self)
        co_return;
    m_messages.show(m_texts.passwordChanged());
}

void HomeScreen::startLogout() {
    logout(); // runs on by itself
}

QCoro::Task<> HomeScreen::logout() {
    co_await endSession(true);
}

void HomeScreen::startDeleteAccount() {
    deleteAccount(); // runs on by itself
}

QCoro::Task<> HomeScreen::deleteAccount() {
    if (!signedIn())
        co_return;
    QPointer<HomeScreen> self(this);
    const ApiResult result = co_await apiCall(QStringLiteral("delete_account"));
    if (!self)
        co_return;
    if (!result.ok()) {
        qCDebug(lcUi).noquote() << "Account deletion failed:" << result.error;
        co_return;
    }
    // A refusal keeps the account, so the session stays and the user learns why.
    if (const auto error = replyText(*result.reply, kErrorKey)) {
        m_messages.show(apiError(error, m_texts));
        co_return;
    }
    co_await endSession(true);
}

} // namespace kestrim
