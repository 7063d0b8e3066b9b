#include "ui/home_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonValue>
#include <QPointer>
#include <qcoro/qcorosignal.h>

#include "cloud/vault_cipher.h"
#include "core/totp.h"
#include "l10n/app_localizations.h"
#include "storage/secret_store.h"
#include "ui/cloud_auth_screen.h"
#include "ui/preferences.h"
#include "ui/services.h"
#include "ui/ui_log.h"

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

HomeScreen::HomeScreen(SecretStore& store, Preferences& preferences,
                       const AppLocalizations& texts, const ApiClient* api, QObject* parent)
    : QObject(parent), m_store(store), m_preferences(preferences), m_texts(texts), m_api(api),
      m_clock([] { return currentTimeMillis(); }) {
    m_refreshTimer.setInterval(1000);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        ++m_tick;
        emit tickChanged();
    });
}

HomeScreen::~HomeScreen() = default;

void HomeScreen::start() {
    if (m_loadState != LoadState::NotStarted)
        return;
    startUp(); // runs on by itself; results reach the screen through its signals
}

QCoro::Task<> HomeScreen::startUp() {
    m_refreshTimer.start();
    QPointer<HomeScreen> self(this);
    const bool loaded = co_await loadLocalTokens();
    if (!self || !loaded)
        co_return;
    co_await loadCloudCredentials();
}

void HomeScreen::refuseWrites(const QString& reason) {
    qCWarning(lcUi).noquote() << reason << "- the stored vault will not be written in this run";
    m_vaultWritable = false;
    m_messages.show(m_texts.vaultUnreadable());
}

QCoro::Task<bool> HomeScreen::loadLocalTokens() {
    QPointer<HomeScreen> self(this);
    m_loadState = LoadState::Loading;
    const StoreReply reply = co_await m_store.read(storekeys::local_vault);
    if (!self)
        co_return false;

    std::optional<Vault> stored;
    if (reply.failed()) {
        refuseWrites(QStringLiteral("Could not read the stored vault: ") + reply.error);
    } else if (reply.notFound()) {
        // A locked keyring answers "not found" too; only a first start may begin empty.
        if (m_preferences.boolValue(QString::fromLatin1(Preferences::kVaultSaved)).value_or(false))
            refuseWrites(QStringLiteral("A vault was saved before but the store has none "
                                        "(locked or unavailable)"));
        else
            stored = Vault{};
    } else if (!(stored = readVaultDocument(reply.value.toStdString()))) {
        qCWarning(lcUi) << "The stored vault is not a vault document; keeping it under"
                        << storekeys::local_vault_backup;
        const StoreReply backup = co_await m_store.write(storekeys::local_vault_backup, reply.value);
        if (!self)
            co_return false;
        if (!backup.ok())
            refuseWrites(QStringLiteral("Could not keep the unreadable vault: ") + backup.error);
    }

    // Saves wait for the read (see saveLocalTokens); entries the user added meanwhile are
    // saved now, behind the stored ones.
    const bool addedMeanwhile = !m_vault.empty();
    if (stored) {
        std::vector<TokenEntry> entries = stored->entries();
        entries.insert(entries.end(), m_vault.begin(), m_vault.end());
        m_model.replaceAll(std::move(entries));
        emit vaultChanged();
    }
    m_loadState = stored ? LoadState::Loaded : LoadState::Failed;
    if (addedMeanwhile)
        saveLocalTokens();
    co_return stored.has_value();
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
    m_cloudVaultRead = true; // the session was in step with this vault when the app last ran
    setSession(Session{email.value, password.value});
    syncFromCloud(); // runs on by itself
}

QCoro::Task<> HomeScreen::saveLocalTokens() {
    QPointer<HomeScreen> self(this);
    if (!m_vaultWritable) {
        qCWarning(lcUi) << "Not saving: the stored vault could not be read in this run";
        m_messages.show(m_texts.vaultSaveFailed());
        co_return;
    }
    ++m_changeSerial;
    if (signedIn())
        setUnconfirmedChanges(true); // until an upload carrying this change is confirmed
    if (m_loadState == LoadState::NotStarted || m_loadState == LoadState::Loading)
        co_return; // writing now could replace a vault not read yet; the load saves afterwards
    const std::string document = writeVaultDocument(m_vault);
    const StoreReply reply =
        co_await m_store.write(storekeys::local_vault, QString::fromStdString(document));
    if (!self)
        co_return;
    if (!reply.ok()) {
        qCWarning(lcUi).noquote() << "Could not save the vault:" << reply.error;
        m_messages.show(m_texts.vaultSaveFailed());
        co_return;
    }
    if (!m_preferences.setBool(QString::fromLatin1(Preferences::kVaultSaved), true))
        qCWarning(lcUi) << "Could not note in the preferences that a vault was saved";
    if (signedIn())
        syncToCloud(); // runs on by itself
    emit vaultChanged();
}

void HomeScreen::storeEntry(std::optional<std::size_t> editIndex, TokenEntry entry) {
    if (!editIndex || !m_model.replaceAt(*editIndex, entry))
        m_model.append(std::move(entry)); // the vault changed under the dialog: keep the entry
    emit vaultChanged();
    saveLocalTokens();
}

void HomeScreen::showEntryDialog(int editIndex) {
    if (editIndex >= 0 && std::size_t(editIndex) < m_vault.size())
        m_entryDialog.open(std::size_t(editIndex),
                           EntryDialog::fieldsOf(m_vault.at(std::size_t(editIndex))));
    else
        m_entryDialog.open(std::nullopt, {});
    emit entryDialogRequested();
}

void HomeScreen::deleteEntry(int index) {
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

QCoro::Task<> HomeScreen::syncToCloud() {
    if (!signedIn())
        co_return;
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
        co_await qCoro(this, &HomeScreen::uploadsSettled);
        co_return;
    }
    m_uploading = true;
    while (m_uploadWanted && signedIn()) {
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
    const Session sent = *session();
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
    if (vaultField.isUndefined() || vaultField.isNull()) {
        m_cloudVaultRead = true;
        if (!m_vault.empty())
            co_await syncToCloud();
        co_return;
    }
    const QJsonValue ivField = reply.value(QStringLiteral("iv"));
    if (!vaultField.isString() || !ivField.isString()) {
        logCloudSyncError(QStringLiteral("the reply's vault or iv is not a string"));
        co_return;
    }
    std::optional<Vault> cloud;
    try {
        cloud = readVaultDocument(decryptVault(sent.password, vaultField.toString().toUtf8(),
                                               ivField.toString().toUtf8()));
    } catch (const std::exception& error) {
        logCloudSyncError(QString::fromUtf8(error.what()));
        co_return;
    }
    if (!cloud) {
        logCloudSyncError(QStringLiteral("the decrypted cloud vault is not a vault document"));
        co_return;
    }
    m_cloudVaultRead = true;

    // Changes the service has not confirmed are merged like a sign-in's local entries, so a
    // download never drops an entry that only this device has.
    const bool unconfirmed = hasUnconfirmedChanges();
    if (!localTokensToMerge && unconfirmed)
        localTokensToMerge = m_vault.entries();
    const quint64 serial = m_changeSerial;
    MergeResult merged{cloud->entries(), 0};
    if (localTokensToMerge && !localTokensToMerge->empty())
        merged = mergeMissingEntries(std::move(merged.entries), *localTokensToMerge);

    m_model.replaceAll(std::move(merged.entries));
    emit vaultChanged();

    if (!m_vaultWritable || m_loadState != LoadState::Loaded) {
        qCWarning(lcUi) << "Not writing the downloaded vault: the stored vault was not read";
    } else {
        const QString document = QString::fromStdString(writeVaultDocument(m_vault));
        const StoreReply written = co_await m_store.write(storekeys::local_vault, document);
        if (!self)
            co_return;
        if (!written.ok())
            logCloudSyncError(QStringLiteral("could not write the local vault: ") + written.error);
    }

    if (merged.merged == 0) {
        if (unconfirmed && serial == m_changeSerial)
            setUnconfirmedChanges(false); // the local vault is now the cloud's
        co_return;
    }
    setUnconfirmedChanges(true); // the merged entries are local until the upload is confirmed
    co_await syncToCloud();
    if (!self)
        co_return;
    m_messages.show(m_texts.mergedEntries(int(merged.merged)), 3000);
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
    QPointer<CloudAuthScreen> screen = new CloudAuthScreen(*m_api, m_texts, this);
    emit cloudAuthScreenRequested(screen);
    if (screen->isShown())
        co_await qCoro(screen.data(), &CloudAuthScreen::closed);
    if (!self || !screen)
        co_return;
    const std::optional<SignInResult> result = screen->result();
    screen->deleteLater();
    if (!result)
        co_return;

    std::vector<TokenEntry> localCopy = m_vault.entries();
    m_cloudVaultRead = false; // until the download below has read the account's vault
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
    const bool accepted = co_await qCoro(&m_changePasswordDialog, &ChangePasswordDialog::finished);
    if (!self || !accepted || !signedIn())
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
        m_messages.show(result.error);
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
