#include "cloud/sync_engine.h"

#include "cloud/await_signal.h"
#include "cloud/cloud_log.h"
#include "cloud/cloud_vault.h"
#include "cloud/vault_cipher.h"

#include <QPointer>

namespace kestrim {

namespace {
const QString kErrorKey = QStringLiteral("error");

bool endsSession(const std::optional<QString>& error) {
    return error == QLatin1String("invalid_creds") || error == QLatin1String("account_locked");
}
void logUploadError(const QString& what) {
    qCDebug(lcCloud).noquote() << QStringLiteral("Sync error: ") + what;
}
void logDownloadError(const QString& what) {
    qCDebug(lcCloud).noquote() << QStringLiteral("Cloud sync error: ") + what;
}
} // namespace

// While it lives, one more cloud task runs (tasks()).
class SyncEngine::Task {
public:
    explicit Task(SyncEngine* engine)
        : m_engine(engine) {
        ++engine->m_tasks;
        emit engine->tasksChanged();
    }
    ~Task() {
        if (m_engine) {
            --m_engine->m_tasks;
            emit m_engine->tasksChanged();
        }
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

private:
    QPointer<SyncEngine> m_engine;
};

SyncEngine::SyncEngine(LocalVaultAccess& local, SecretStore& store, UnconfirmedChangesMarker marker,
                       const ApiClient* api, QObject* parent)
    : QObject(parent)
    , m_local(local)
    , m_store(store)
    , m_marker(std::move(marker))
    , m_api(api) {}

SyncEngine::~SyncEngine() = default;

// ---- Session and credentials ----

void SyncEngine::setSession(std::optional<CloudSession> session) {
    m_session = std::move(session);
    emit sessionChanged();
}

QCoro::Task<> SyncEngine::resumeSession() {
    QPointer<SyncEngine> self(this);
    const StoreReply email = co_await m_store.read(storekeys::cloud_email);
    if (!self)
        co_return;
    const StoreReply password = co_await m_store.read(storekeys::cloud_password);
    if (!self)
        co_return;
    if (email.failed() || password.failed()) {
        qCWarning(lcCloud).noquote() << "Could not read the stored cloud credentials:"
                                     << (email.failed() ? email.error : password.error);
        co_return;
    }
    if (!email.ok() || !password.ok())
        co_return;
    // Nothing is uploaded before this run has read the account's cloud vault: it may be one
    // this device cannot read, or hold entries this device lacks.
    m_cloudVaultRead = false;
    setSession(CloudSession{email.value, password.value});
    download(); // runs on by itself
}

QCoro::Task<> SyncEngine::signIn(CloudSession session) {
    QPointer<SyncEngine> self(this);
    std::vector<TokenEntry> localCopy = m_local.vault().entries();
    m_cloudVaultRead = false; // until the download below has read the account's vault
    setCloudVaultUnreadable(false);
    setSession(std::move(session));
    const StoreReply saved = co_await saveCredentials();
    if (!self)
        co_return;
    // Signed in for this run either way; the merge must run now, or the next upload would
    // replace the cloud vault with the local one.
    if (!saved.ok())
        qCWarning(lcCloud).noquote() << "Could not store the cloud credentials:" << saved.error;
    co_await download(std::move(localCopy));
}

QCoro::Task<StoreReply> SyncEngine::writeCredential(QString key, std::optional<QString> value) {
    // (Two statements: g++ 12 miscompiles co_await inside a conditional expression.)
    if (value)
        co_return co_await m_store.write(std::move(key), std::move(*value));
    co_return co_await m_store.remove(std::move(key));
}

QCoro::Task<StoreReply> SyncEngine::writeCredentials(std::optional<CloudSession> session) {
    QPointer<SyncEngine> self(this);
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

QCoro::Task<StoreReply> SyncEngine::saveCredentials() {
    // A missing value is written as the empty string.
    CloudSession current = m_session.value_or(CloudSession{});
    co_return co_await writeCredentials(std::move(current));
}

QCoro::Task<StoreReply> SyncEngine::clearCredentials() {
    co_return co_await writeCredentials(std::nullopt);
}

QCoro::Task<bool> SyncEngine::endSession(bool quiet) {
    QPointer<SyncEngine> self(this);
    const StoreReply cleared = co_await clearCredentials();
    if (!self)
        co_return false;
    if (!cleared.ok()) {
        qCWarning(lcCloud).noquote()
            << "Could not remove the stored cloud credentials:" << cleared.error;
        co_return false;
    }
    setSession(std::nullopt);
    if (!quiet)
        emit sessionExpired();
    co_return true;
}

// ---- Unconfirmed changes and the unreadable cloud copy ----

bool SyncEngine::hasUnconfirmedChanges() const {
    return m_marker.pending && m_marker.pending();
}

void SyncEngine::setUnconfirmedChanges(bool pending) {
    if (hasUnconfirmedChanges() == pending)
        return;
    if (!m_marker.setPending || !m_marker.setPending(pending))
        qCWarning(lcCloud) << "Could not note whether the cloud has every change";
}

void SyncEngine::noteLocalChange() {
    ++m_changeSerial;
    // Signed in or not: a later sign-in must not let the cloud's older version of an edited
    // account win.
    setUnconfirmedChanges(true);
}

void SyncEngine::setCloudVaultUnreadable(bool unreadable) {
    if (m_cloudVaultUnreadable == unreadable)
        return;
    m_cloudVaultUnreadable = unreadable;
    emit cloudVaultChanged();
}

// ---- Requests ----

QCoro::Task<ApiResult> SyncEngine::call(QString action, ApiFields extra) {
    const CloudSession current = m_session.value_or(CloudSession{});
    ApiFields fields{{QStringLiteral("email"), current.email},
                     {QStringLiteral("password"), current.password}};
    fields.insert(fields.end(), std::make_move_iterator(extra.begin()),
                  std::make_move_iterator(extra.end()));
    co_return co_await sendThrough(m_api, std::move(action), std::move(fields));
}

// ---- The upload queue ----

QCoro::Task<> SyncEngine::upload() {
    if (!signedIn())
        co_return;
    if (m_cloudVaultUnreadable) {
        // Overwriting a cloud copy this device cannot read would destroy whatever it holds:
        // only the user decides that (replaceCloudVault).
        logUploadError(QStringLiteral("the cloud copy cannot be read with this password; "
                                      "nothing is uploaded"));
        co_return;
    }
    if (!m_cloudVaultRead) {
        // Signed in, but the cloud vault has not been read since (the sign-in's download
        // failed): replacing it now would drop the entries only the cloud has. Merge first; that
        // download uploads the merged vault itself, or nothing when it fails again.
        logUploadError(QStringLiteral("the cloud vault has not been read since sign-in; "
                                      "merging before uploading"));
        co_await download(m_local.vault().entries());
        co_return;
    }
    QPointer<SyncEngine> self(this);
    m_uploadWanted = true;
    if (m_uploading) {
        // The running loop sends the vault as it is after its current upload.
        co_await signalOrDestroyed(this, &SyncEngine::uploadsSettled);
        co_return;
    }
    const Task task(this);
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

QCoro::Task<> SyncEngine::uploadOnce() {
    QPointer<SyncEngine> self(this);
    const CloudSession sent = *m_session;
    const quint64 serial = m_changeSerial;
    EncryptedVault sealed;
    try {
        sealed = encryptVault(sent.password, writeVaultDocument(m_local.vault()));
    } catch (const std::exception& error) {
        logUploadError(QString::fromUtf8(error.what()));
        co_return;
    }
    // (g++ 12 cannot keep a braced list alive across co_await: the fields are built first.)
    ApiFields fields;
    fields.emplace_back(QStringLiteral("vault"), QString::fromLatin1(sealed.vault));
    fields.emplace_back(QStringLiteral("iv"), QString::fromLatin1(sealed.iv));
    const ApiResult result = co_await call(QStringLiteral("sync"), std::move(fields));
    if (!self)
        co_return;
    if (!result.ok()) {
        logUploadError(result.error);
        co_return;
    }
    // A rejection of credentials the session no longer holds (changed meanwhile) says nothing
    // about the session.
    if (endsSession(replyText(*result.reply, kErrorKey))) {
        if (m_session == sent)
            co_await endSession(false);
        co_return;
    }
    if (!replySucceeded(*result.reply))
        co_return;
    if (serial == m_changeSerial && m_session == sent)
        setUnconfirmedChanges(false);
    emit synced();
}

// ---- The download and its merges ----

QCoro::Task<> SyncEngine::download(std::optional<std::vector<TokenEntry>> localEntriesToMerge) {
    if (!signedIn())
        co_return;
    QPointer<SyncEngine> self(this);
    const Task task(this);
    const CloudSession sent = *m_session;
    // What the vault was when the request left: a reply is combined with the vault as it is when
    // it arrives, and changes made meanwhile count as unconfirmed.
    const quint64 serialAtRequest = m_changeSerial;
    const bool unconfirmedAtRequest = hasUnconfirmedChanges();
    const ApiResult result = co_await call(QStringLiteral("fetch"));
    if (!self)
        co_return;
    if (!result.ok()) {
        logDownloadError(result.error);
        co_return;
    }
    if (m_session != sent)
        co_return; // signed out or changed while the request ran: the reply is not ours to apply
    const QJsonObject& reply = *result.reply;
    if (const auto error = replyText(reply, kErrorKey)) {
        if (endsSession(error))
            co_await endSession(false);
        co_return;
    }

    FetchedVault fetched = openFetchedVault(sent.password, reply);
    if (fetched.status == FetchedVault::Status::Absent) {
        m_cloudVaultRead = true;
        setCloudVaultUnreadable(false);
        if (!m_local.vault().empty())
            co_await upload();
        co_return;
    }
    if (fetched.status == FetchedVault::Status::Unreadable) {
        logDownloadError(fetched.problem);
        // A cloud copy this device cannot read is never overwritten without the user's say.
        setCloudVaultUnreadable(true);
        co_return;
    }
    const std::optional<Vault> cloud = std::move(fetched.vault);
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
        merged = mergeLocalChanges(cloud->entries(), m_local.vault().entries());
    else if (localEntriesToMerge && !localEntriesToMerge->empty())
        merged = mergeMissingEntries(cloud->entries(), m_local.vault().entries());
    const bool cloudLacksSomething = merged.entries != cloud->entries();

    m_local.replaceEntries(std::move(merged.entries));

    if (!m_local.writable()) {
        qCWarning(lcCloud) << "Not writing the downloaded vault: the stored vault was not read";
    } else if (!co_await m_local.write()) {
        if (!self)
            co_return;
        logDownloadError(QStringLiteral("could not write the local vault"));
    }
    if (!self)
        co_return;

    if (!cloudLacksSomething) {
        if (unconfirmed && serial == m_changeSerial && !m_uploading)
            setUnconfirmedChanges(false); // the local vault is now the cloud's
        co_return;
    }
    setUnconfirmedChanges(true); // local until the upload is confirmed
    co_await upload();
    if (!self)
        co_return;
    if (merged.merged > 0)
        emit entriesMerged(int(merged.merged));
}

QCoro::Task<> SyncEngine::replaceCloudVault() {
    if (!signedIn() || !m_cloudVaultUnreadable)
        co_return;
    setCloudVaultUnreadable(false);
    m_cloudVaultRead = true; // read, and deliberately set aside by the user
    setUnconfirmedChanges(true);
    co_await upload();
}

// ---- Account actions ----

QCoro::Task<AccountActionResult> SyncEngine::changePassword(QString newPassword) {
    AccountActionResult outcome;
    if (!signedIn())
        co_return outcome;
    QPointer<SyncEngine> self(this);
    const CloudSession sent = *m_session;
    ApiFields fields;
    fields.emplace_back(QStringLiteral("new_password"), newPassword);
    outcome.request = co_await call(QStringLiteral("change_password"), std::move(fields));
    if (!self)
        co_return outcome;
    if (!outcome.request.ok()) {
        outcome.status = AccountActionResult::Status::RequestFailed;
        co_return outcome;
    }
    if (!replySucceeded(*outcome.request.reply)) {
        outcome.status = AccountActionResult::Status::Refused;
        outcome.errorCode = replyText(*outcome.request.reply, kErrorKey);
        co_return outcome;
    }
    if (m_session != sent)
        co_return outcome; // signed out meanwhile: nothing to update
    setSession(CloudSession{sent.email, std::move(newPassword)});
    const StoreReply saved = co_await saveCredentials();
    if (!self)
        co_return outcome;
    // The service has the new password now: the cloud vault must follow it even if the store
    // failed, or no device could read it again.
    if (!saved.ok())
        qCWarning(lcCloud).noquote() << "Could not store the new cloud password:" << saved.error;
    co_await upload();
    outcome.status = AccountActionResult::Status::Done;
    co_return outcome;
}

QCoro::Task<AccountActionResult> SyncEngine::deleteAccount() {
    AccountActionResult outcome;
    if (!signedIn())
        co_return outcome;
    QPointer<SyncEngine> self(this);
    outcome.request = co_await call(QStringLiteral("delete_account"));
    if (!self)
        co_return outcome;
    if (!outcome.request.ok()) {
        qCDebug(lcCloud).noquote() << "Account deletion failed:" << outcome.request.error;
        outcome.status = AccountActionResult::Status::RequestFailed;
        co_return outcome;
    }
    // A refusal keeps the account, so the session stays and the user learns why.
    if (auto error = replyText(*outcome.request.reply, kErrorKey)) {
        outcome.status = AccountActionResult::Status::Refused;
        outcome.errorCode = std::move(error);
        co_return outcome;
    }
    co_await endSession(true);
    outcome.status = AccountActionResult::Status::Done;
    co_return outcome;
}

} // namespace kestrim
