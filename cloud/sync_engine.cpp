#include "cloud/sync_engine.h"

#include "cloud/await_signal.h"
#include "cloud/cloud_log.h"
#include "cloud/cloud_vault.h"
#include "cloud/vault_cipher.h"
#include "e2e/key_scheme.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <algorithm>

namespace kestrim {

namespace {
const QString kErrorKey = QStringLiteral("error");

const QLatin1String kAccountUpgraded("account_upgraded");

bool endsSession(const std::optional<QString>& error) {
    return error == QLatin1String("invalid_creds") || error == QLatin1String("account_locked") ||
           error == kAccountUpgraded;
}

// An end-to-end session as it is kept in the store: the proof and the vault key in hex.
QString endToEndRecord(const CloudSession& session) {
    const QByteArray key(reinterpret_cast<const char*>(session.vaultKey->data()),
                         qsizetype(session.vaultKey->size()));
    return QString::fromLatin1(
        QJsonDocument(QJsonObject{{QStringLiteral("proof"), session.proofHex},
                                  {QStringLiteral("vault_key"), QString::fromLatin1(key.toHex())}})
            .toJson(QJsonDocument::Compact));
}

std::optional<CloudSession> endToEndFromRecord(const QString& email, const QString& record) {
    const QJsonObject object = QJsonDocument::fromJson(record.toUtf8()).object();
    const QString proof = object.value(QStringLiteral("proof")).toString();
    const QByteArray key =
        QByteArray::fromHex(object.value(QStringLiteral("vault_key")).toString().toLatin1());
    e2e::Key vaultKey{};
    if (proof.isEmpty() || key.size() != qsizetype(vaultKey.size()))
        return std::nullopt;
    std::copy(key.begin(), key.end(), vaultKey.begin());
    return CloudSession::endToEnd(email, proof, vaultKey);
}
void logUploadError(const QString& what) {
    qCDebug(lcCloud).noquote() << QStringLiteral("Sync error: ") + what;
}
void logDownloadError(const QString& what) {
    qCDebug(lcCloud).noquote() << QStringLiteral("Cloud sync error: ") + what;
}

// Whether the service confirmed an account action's request; if not, `outcome` says why.
bool confirmed(AccountActionResult& outcome) {
    if (!outcome.request.ok()) {
        outcome.status = AccountActionResult::Status::RequestFailed;
        return false;
    }
    if (!replySucceeded(*outcome.request.reply)) {
        outcome.status = AccountActionResult::Status::Refused;
        outcome.errorCode = replyText(*outcome.request.reply, kErrorKey);
        return false;
    }
    return true;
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

SyncEngine::SyncEngine(LocalVaultAccess& local, SyncRecords& records,
                       UnconfirmedChangesMarker marker, const ApiClient* api, QObject* parent)
    : QObject(parent)
    , m_local(local)
    , m_records(records)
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
    const SyncRecords::Reply email = co_await m_records.read(SyncRecords::kEmail);
    if (!self)
        co_return;
    const SyncRecords::Reply password = co_await m_records.read(SyncRecords::kPassword);
    if (!self)
        co_return;
    if (email.failed() || password.failed()) {
        qCWarning(lcCloud).noquote() << "Could not read the stored cloud credentials:"
                                     << (email.failed() ? email.error : password.error);
        co_return;
    }
    if (!email.ok())
        co_return;
    if (password.ok()) {
        setSession(CloudSession{email.value, password.value});
    } else {
        const SyncRecords::Reply keys = co_await m_records.read(SyncRecords::kEndToEndKeys);
        if (!self)
            co_return;
        if (keys.failed()) {
            qCWarning(lcCloud).noquote()
                << "Could not read the stored cloud credentials:" << keys.error;
            co_return;
        }
        std::optional<CloudSession> session =
            keys.ok() ? endToEndFromRecord(email.value, keys.value) : std::nullopt;
        if (!session) {
            if (keys.ok())
                qCWarning(lcCloud) << "The stored end-to-end credentials cannot be used";
            co_return;
        }
        setSession(std::move(session));
    }
    download(); // runs on by itself
}

QCoro::Task<> SyncEngine::signIn(CloudSession session) {
    QPointer<SyncEngine> self(this);
    setCloudVaultUnreadable(false);
    m_pendingRemoval.reset();
    m_replaceUnreadable = false;
    m_previousPassword.reset();
    // The base kept from an earlier session of this account still holds; without one, the first
    // sync keeps what either side has (and what this device deleted stays deleted).
    m_baseLoaded = false;
    m_base.reset();
    m_firstMerge = false;
    m_signInMerge = true;
    setSession(std::move(session));
    const SyncRecords::Reply saved = co_await saveCredentials();
    if (!self)
        co_return;
    // Signed in for this run either way; the merge must run now, or the next upload would
    // replace the cloud vault with the local one.
    if (!saved.ok())
        qCWarning(lcCloud).noquote() << "Could not store the cloud credentials:" << saved.error;
    co_await download();
}

QCoro::Task<SyncRecords::Reply> SyncEngine::writeCredentials(std::optional<CloudSession> session) {
    QPointer<SyncEngine> self(this);
    // (The values are prepared before each co_await: g++ 12 destroys the temporaries of a
    // conditional inside a co_await expression twice.)
    // The session's own secret is written before the other kind's is removed, so a move to
    // end-to-end never leaves the store without credentials that work.
    std::optional<QString> email;
    std::optional<QString> password;
    std::optional<QString> keys;
    const bool endToEnd = session && session->isEndToEnd();
    if (session) {
        email = std::move(session->email);
        if (endToEnd)
            keys = endToEndRecord(*session);
        else
            password = std::move(session->password);
    }
    const SyncRecords::Reply first =
        co_await m_records.write(SyncRecords::kEmail, std::move(email));
    if (!self || !first.ok())
        co_return first;
    if (endToEnd) {
        const SyncRecords::Reply second =
            co_await m_records.write(SyncRecords::kEndToEndKeys, std::move(keys));
        if (!self || !second.ok())
            co_return second;
        co_return co_await m_records.write(SyncRecords::kPassword, std::nullopt);
    }
    const SyncRecords::Reply second =
        co_await m_records.write(SyncRecords::kPassword, std::move(password));
    if (!self || !second.ok())
        co_return second;
    co_return co_await m_records.write(SyncRecords::kEndToEndKeys, std::nullopt);
}

QCoro::Task<SyncRecords::Reply> SyncEngine::saveCredentials() {
    // A missing value is written as the empty string.
    CloudSession current = m_session.value_or(CloudSession{});
    co_return co_await writeCredentials(std::move(current));
}

QCoro::Task<SyncRecords::Reply> SyncEngine::clearCredentials() {
    co_return co_await writeCredentials(std::nullopt);
}

QCoro::Task<bool> SyncEngine::endSession(bool quiet) {
    QPointer<SyncEngine> self(this);
    const SyncRecords::Reply cleared = co_await clearCredentials();
    if (!self)
        co_return false;
    if (!cleared.ok()) {
        qCWarning(lcCloud).noquote()
            << "Could not remove the stored cloud credentials:" << cleared.error;
        co_return false;
    }
    setSession(std::nullopt);
    // The stored base stays for the account's next sign-in on this device.
    m_base.reset();
    m_baseLoaded = false;
    m_firstMerge = false;
    m_signInMerge = false;
    m_replaceUnreadable = false;
    m_previousPassword.reset();
    if (m_pendingRemoval) {
        m_pendingRemoval.reset();
        emit pendingRemovalChanged();
    }
    setProblem({});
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

QCoro::Task<ApiResult> SyncEngine::fetchCloudVault(const CloudSession& session,
                                                   FetchedVault& fetched) {
    if (session.isEndToEnd()) {
        // (Arguments are made before each co_await: see writeCredentials.)
        EndToEndSession keys = session.endToEndSession();
        FetchedV2 reply = co_await fetchV2(m_api, std::move(keys));
        fetched = std::move(reply.vault);
        co_return std::move(reply.result);
    }
    ApiResult reply = co_await call(QStringLiteral("fetch"));
    if (reply.ok() && !replyText(*reply.reply, kErrorKey)) {
        fetched = openFetchedVault(session.password, *reply.reply);
        if (fetched.status == FetchedVault::Status::Unreadable && m_previousPassword)
            fetched = openFetchedVault(*m_previousPassword, *reply.reply);
    }
    co_return reply;
}

QCoro::Task<ApiResult> SyncEngine::uploadCloudVault(const CloudSession& session,
                                                    std::string document,
                                                    std::optional<qint64> baseVersion) {
    if (session.isEndToEnd()) {
        EndToEndSession keys = session.endToEndSession();
        co_return co_await syncV2(m_api, std::move(keys), std::move(document), baseVersion);
    }
    EncryptedVault sealed = encryptVault(session.password, document);
    document.clear();
    // (g++ 12 cannot keep a braced list alive across co_await: the fields are built first.)
    ApiFields fields;
    fields.emplace_back(QStringLiteral("vault"), QString::fromLatin1(sealed.vault));
    fields.emplace_back(QStringLiteral("iv"), QString::fromLatin1(sealed.iv));
    if (baseVersion)
        fields.emplace_back(QStringLiteral("base_version"), QString::number(*baseVersion));
    sealed = {};
    co_return co_await call(QStringLiteral("sync"), std::move(fields));
}

QCoro::Task<> SyncEngine::endSessionFor(std::optional<QString> error) {
    QPointer<SyncEngine> self(this);
    if (!co_await endSession(true) || !self)
        co_return;
    if (error == kAccountUpgraded)
        emit accountMovedToEndToEnd();
    else
        emit sessionExpired();
}

// ---- Sync state kept across runs ----

namespace {
std::optional<std::vector<TokenEntry>> entriesOf(const QString& document) {
    auto vault = readVaultDocument(document.toStdString());
    if (!vault)
        return std::nullopt;
    return vault->entries();
}
QString documentOf(const std::vector<TokenEntry>& entries) {
    return QString::fromStdString(writeVaultDocument(Vault(entries)));
}
bool contains(const std::vector<TokenEntry>& entries, const TokenEntry& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}
// How many of `entries` `result` no longer has exactly (removed, or replaced by another version).
std::size_t countLost(const std::vector<TokenEntry>& entries,
                      const std::vector<TokenEntry>& result) {
    return std::size_t(std::count_if(entries.begin(), entries.end(), [&](const TokenEntry& entry) {
        return !contains(result, entry);
    }));
}
// The same entries, in any order. Each device keeps its own order of the accounts (a merge
// keeps the local one), so an order alone is never worth an upload.
bool sameEntries(const std::vector<TokenEntry>& a, const std::vector<TokenEntry>& b) {
    if (a.size() != b.size())
        return false;
    if (a == b)
        return true;
    const auto sorted = [](const std::vector<TokenEntry>& entries) {
        std::vector<std::string> texts;
        texts.reserve(entries.size());
        for (const TokenEntry& entry : entries)
            texts.push_back(entry.dump());
        std::sort(texts.begin(), texts.end());
        return texts;
    };
    return sorted(a) == sorted(b);
}
// The base record: the account it belongs to, and the vault document.
const QString kBaseEmail = QStringLiteral("email");
const QString kBaseVault = QStringLiteral("vault");
constexpr int kMaxSyncAttempts = 5;
const QString kVaultConflict = QStringLiteral("vault_conflict");
} // namespace

QCoro::Task<> SyncEngine::loadSyncState() {
    QPointer<SyncEngine> self(this);
    if (!m_removedLoaded) {
        const SyncRecords::Reply removed = co_await m_records.read(SyncRecords::kRemovedEntries);
        if (!self)
            co_return;
        if (!m_removedLoaded) {
            m_removedLoaded = true;
            if (auto stored = removed.ok() ? entriesOf(removed.value) : std::nullopt) {
                // Noted before the read finished: kept behind the stored ones.
                stored->insert(stored->end(), m_removed.begin(), m_removed.end());
                m_removed = std::move(*stored);
            }
            if (!m_removed.empty())
                storeRemoved();
        }
    }
    if (!m_baseLoaded && m_session) {
        const QString email = m_session->email;
        const SyncRecords::Reply base = co_await m_records.read(SyncRecords::kBaseVault);
        if (!self)
            co_return;
        if (!m_baseLoaded && m_session && m_session->email == email) {
            m_baseLoaded = true;
            const QJsonObject record = QJsonDocument::fromJson(base.value.toUtf8()).object();
            if (base.ok() && record.value(kBaseEmail).toString() == email)
                m_base = entriesOf(record.value(kBaseVault).toString());
            else
                m_base.reset();
            // A sign-in without a base of this account: nothing is known, and what either side
            // has stays. Stored at once, so that a restart before the first sync says the same.
            if (!m_base && m_signInMerge) {
                setBase({});
                m_firstMerge = true;
            }
        }
    }
}

void SyncEngine::setBase(std::vector<TokenEntry> base) {
    m_baseLoaded = true;
    m_base = std::move(base);
    if (!m_session)
        return;
    const QJsonObject record{{kBaseEmail, m_session->email}, {kBaseVault, documentOf(*m_base)}};
    // (Written in order by the store: the latest base wins.)
    m_records.write(SyncRecords::kBaseVault,
                    QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
}

void SyncEngine::storeRemoved() {
    if (!m_removedLoaded)
        return; // loadSyncState() writes the list once it has read the stored one
    if (m_removed.empty())
        m_records.write(SyncRecords::kRemovedEntries, std::nullopt);
    else
        m_records.write(SyncRecords::kRemovedEntries, documentOf(m_removed));
}

void SyncEngine::noteRemoved(const TokenEntry& entry) {
    if (contains(m_removed, entry))
        return;
    m_removed.push_back(entry);
    storeRemoved();
}

int SyncEngine::pendingRemoval() const {
    return m_pendingRemoval ? m_pendingRemoval->count : 0;
}

void SyncEngine::setProblem(SyncProblem problem) {
    if (problem.kind == SyncProblem::Kind::None && m_problem.kind == SyncProblem::Kind::None)
        return;
    m_problem = std::move(problem);
    emit problemChanged();
}

QCoro::Task<std::optional<bool>> SyncEngine::offersConditionalWrites(ApiResult& failure) {
    if (m_conditional)
        co_return *m_conditional;
    QPointer<SyncEngine> self(this);
    // Asked without credentials: the answer is the same for everyone.
    const ApiResult result = co_await sendThrough(m_api, QStringLiteral("capabilities"), {});
    if (!self)
        co_return std::nullopt;
    if (!result.ok()) {
        failure = result;
        co_return std::nullopt; // asked again by the next sync
    }
    const QJsonValue listed = result.reply->value(QStringLiteral("capabilities"));
    // Any other answer (an unknown action, an error page) comes from a service that speaks only
    // the plain protocol.
    m_conditional = replySucceeded(*result.reply) && listed.isArray() &&
                    listed.toArray().contains(QStringLiteral("conditional_sync"));
    co_return *m_conditional;
}

// ---- The sync queue ----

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
    co_await syncNow();
}

QCoro::Task<> SyncEngine::download() {
    co_await syncNow();
}

QCoro::Task<> SyncEngine::syncNow() {
    if (!signedIn() || m_pendingRemoval)
        co_return;
    QPointer<SyncEngine> self(this);
    m_uploadWanted = true;
    if (m_uploading) {
        // The running loop syncs again, with the vault as it is then, after its current sync.
        co_await signalOrDestroyed(this, &SyncEngine::uploadsSettled);
        co_return;
    }
    const Task task(this);
    m_uploading = true;
    while (m_uploadWanted && signedIn() && !m_pendingRemoval) {
        m_uploadWanted = false;
        const bool goOn = co_await syncRound();
        if (!self)
            co_return;
        if (!goOn)
            break;
    }
    m_uploading = false;
    m_uploadWanted = false;
    emit uploadsSettled();
}

QCoro::Task<bool> SyncEngine::syncRound() {
    QPointer<SyncEngine> self(this);
    const CloudSession sent = *m_session;
    co_await loadSyncState();
    if (!self || m_session != sent)
        co_return false;
    ApiResult unanswered;
    const std::optional<bool> offered = co_await offersConditionalWrites(unanswered);
    if (!self || m_session != sent)
        co_return false;
    if (!offered) {
        // Without the answer an upload could replace a vault another device wrote meanwhile.
        logDownloadError(unanswered.error);
        setProblem(SyncProblem{SyncProblem::Kind::RequestFailed, unanswered, {}});
        co_return true;
    }
    const bool conditional = *offered;
    // This round's base and kind of merge. A sign-in to the same account while the round runs
    // resets the engine's (the next round reads them again from the store); the merge under way
    // keeps comparing with what this device last saw.
    std::optional<std::vector<TokenEntry>> roundBase = m_base;
    bool firstMerge = m_firstMerge;

    for (int attempt = 1;; ++attempt) {
        // What the vault was when the request left: changes made while it was out count as
        // unconfirmed.
        const quint64 serialAtRequest = m_changeSerial;
        const bool unconfirmedAtRequest = hasUnconfirmedChanges();
        FetchedVault fetched;
        ApiResult fetch = co_await fetchCloudVault(sent, fetched);
        if (!self)
            co_return false;
        if (m_session != sent)
            co_return false; // signed out or changed while the request ran: not ours to apply
        if (!fetch.ok()) {
            logDownloadError(fetch.error);
            setProblem(SyncProblem{SyncProblem::Kind::RequestFailed, fetch, {}});
            co_return true;
        }
        if (auto error = replyText(*fetch.reply, kErrorKey)) {
            if (endsSession(error)) {
                co_await endSessionFor(std::move(error));
                co_return false;
            }
            logDownloadError(*error);
            setProblem(SyncProblem{SyncProblem::Kind::Refused, {}, std::move(error)});
            co_return true;
        }
        if (fetched.status == FetchedVault::Status::Unreadable) {
            logDownloadError(fetched.problem);
            if (!m_replaceUnreadable) {
                // A cloud copy this device cannot read is never overwritten without the user's
                // say.
                setCloudVaultUnreadable(true);
                setProblem({});
                co_return false;
            }
            fetched.status = FetchedVault::Status::Absent; // set aside by the user
        }
        fetch = {}; // the reply (as large as the vault) is not needed any more
        setCloudVaultUnreadable(false);
        const bool cloudHasVault = fetched.status == FetchedVault::Status::Opened;
        const std::vector<TokenEntry> remote =
            cloudHasVault ? fetched.vault->takeEntries() : std::vector<TokenEntry>{};
        fetched.vault.reset();

        // The merge, against the vault as it is when the reply arrived. A copy of the vault is
        // kept first when the merge takes anything from it; while that is written the vault may
        // change, and the merge is made again.
        ThreeWayMerge merged;
        quint64 serial = 0;
        std::optional<quint64> copiedAt;
        for (;;) {
            serial = m_changeSerial;
            const bool unconfirmed =
                unconfirmedAtRequest || hasUnconfirmedChanges() || serial != serialAtRequest;
            const std::vector<TokenEntry>& local = m_local.vault().entries();
            if (!cloudHasVault) {
                // Nothing in the cloud (a new account, or one reset): this device's vault is all
                // there is.
                merged = ThreeWayMerge{local, 0, 0, 0};
            } else if (firstMerge) {
                // The account's first sync on this device: the cloud's entries, then the local
                // ones of accounts the cloud lacks; what this device deleted stays deleted.
                MergeResult joined = mergeMissingEntries(remote, local);
                std::erase_if(joined.entries, [&](const TokenEntry& entry) {
                    return contains(m_removed, entry) && !contains(local, entry);
                });
                merged = ThreeWayMerge{std::move(joined.entries), 0, 0, 0};
            } else {
                // Without a stored base: the local vault is what the cloud held when nothing
                // is unconfirmed, else nothing is known and everything on either side stays.
                std::vector<TokenEntry> base =
                    roundBase ? *roundBase : (unconfirmed ? std::vector<TokenEntry>{} : local);
                for (const TokenEntry& removed : m_removed)
                    if (!contains(base, removed))
                        base.push_back(removed);
                merged = mergeThreeWay(base, local, remote, m_conflictMark);
            }
            if (merged.removed > 0 && merged.removed * 2 > local.size() && !m_removalApproved) {
                m_pendingRemoval = PendingRemoval{remote, int(merged.removed)};
                emit pendingRemovalChanged();
                setProblem({});
                co_return false;
            }
            if (countLost(local, merged.entries) == 0 || copiedAt == serial)
                break;
            if (!co_await m_local.keepCopy()) {
                if (!self)
                    co_return false;
                logDownloadError(QStringLiteral("could not keep a copy of the local vault"));
                setProblem(SyncProblem{SyncProblem::Kind::CopyNotKept, {}, {}});
                co_return true;
            }
            if (!self || m_session != sent)
                co_return false;
            copiedAt = serial;
        }
        m_removalApproved = false;
        const std::size_t removedNoted = m_removed.size();

        if (merged.entries != m_local.vault().entries()) {
            m_local.replaceEntries(merged.entries);
            const bool written = m_local.writable() && co_await m_local.write();
            if (!self)
                co_return false;
            if (!written) {
                // The base must never run ahead of the stored vault: an entry only the base
                // had would read as deleted here after a restart.
                logDownloadError(QStringLiteral("could not write the local vault"));
                setProblem(SyncProblem{SyncProblem::Kind::NotSaved, {}, {}});
                co_return true;
            }
            if (m_session != sent)
                co_return false;
        }
        setBase(remote);
        // The vault now holds what the cloud had, and the base is what was read: any further
        // merge, such as the retry after another device's upload, is three-way, so what that
        // device removed since stays removed (as it would after a restart).
        roundBase = remote;
        firstMerge = false;
        m_firstMerge = false;

        const bool mustReplace = m_previousPassword || m_replaceUnreadable;
        if (!mustReplace &&
            (cloudHasVault ? sameEntries(merged.entries, remote) : merged.entries.empty())) {
            // The cloud holds this device's vault: nothing to upload.
            m_removed.erase(m_removed.begin(), m_removed.begin() + std::ptrdiff_t(removedNoted));
            storeRemoved();
            if (serial == m_changeSerial && !m_uploadWanted)
                setUnconfirmedChanges(false);
            m_signInMerge = false;
            setProblem({});
            co_return true;
        }

        // Local until the upload is confirmed.
        setUnconfirmedChanges(true);
        std::optional<qint64> baseVersion;
        if (conditional && fetched.version)
            baseVersion = fetched.version;
        ApiResult result;
        try {
            std::string document = writeVaultDocument(Vault(merged.entries));
            result = co_await uploadCloudVault(sent, std::move(document), baseVersion);
        } catch (const std::exception& error) {
            if (!self)
                co_return false;
            logUploadError(QString::fromUtf8(error.what()));
            setProblem(SyncProblem{SyncProblem::Kind::NotSaved, {}, {}});
            co_return true;
        }
        if (!self)
            co_return false;
        if (!result.ok()) {
            logUploadError(result.error);
            setProblem(SyncProblem{SyncProblem::Kind::RequestFailed, result, {}});
            co_return true;
        }
        auto error = replyText(*result.reply, kErrorKey);
        // A rejection of credentials the session no longer holds (changed meanwhile) says
        // nothing about the session.
        if (endsSession(error)) {
            if (m_session == sent)
                co_await endSessionFor(std::move(error));
            co_return false;
        }
        if (error == kVaultConflict && conditional) {
            // Another device uploaded since the read: read and merge again.
            if (attempt < kMaxSyncAttempts)
                continue;
            logUploadError(QStringLiteral("the cloud vault kept changing"));
            setProblem(SyncProblem{SyncProblem::Kind::KeepsChanging, {}, {}});
            co_return true;
        }
        if (!replySucceeded(*result.reply)) {
            logUploadError(error.value_or(QStringLiteral("the upload was not confirmed")));
            setProblem(SyncProblem{SyncProblem::Kind::Refused, {}, std::move(error)});
            co_return true;
        }
        if (m_session != sent)
            co_return false;
        const std::size_t added = countLost(merged.entries, remote);
        setBase(std::move(merged.entries));
        m_removed.erase(m_removed.begin(), m_removed.begin() + std::ptrdiff_t(removedNoted));
        storeRemoved();
        m_previousPassword.reset();
        m_replaceUnreadable = false;
        if (serial == m_changeSerial)
            setUnconfirmedChanges(false);
        setProblem({});
        emit synced();
        if (std::exchange(m_signInMerge, false) && cloudHasVault && added > 0)
            emit entriesMerged(int(added));
        co_return true;
    }
}

QCoro::Task<> SyncEngine::resolveRemoval(bool remove) {
    if (!m_pendingRemoval)
        co_return;
    PendingRemoval pending = std::move(*m_pendingRemoval);
    m_pendingRemoval.reset();
    emit pendingRemovalChanged();
    if (remove)
        m_removalApproved = true;
    else
        setBase(std::move(pending.remote)); // what the cloud lacks then counts as added here
    co_await syncNow();
}

QCoro::Task<> SyncEngine::replaceCloudVault() {
    if (!signedIn() || !m_cloudVaultUnreadable)
        co_return;
    setCloudVaultUnreadable(false);
    m_replaceUnreadable = true; // read, and deliberately set aside by the user
    setUnconfirmedChanges(true);
    co_await syncNow();
}

// ---- Account actions ----

QCoro::Task<AccountActionResult> SyncEngine::changePassword(QString newPassword,
                                                            e2e::KdfParams kdf) {
    AccountActionResult outcome;
    if (!signedIn())
        co_return outcome;
    if (m_session->isEndToEnd())
        co_return co_await changeEndToEndPassword(std::move(newPassword), kdf);
    QPointer<SyncEngine> self(this);
    const CloudSession sent = *m_session;
    ApiFields fields;
    fields.emplace_back(QStringLiteral("new_password"), newPassword);
    outcome.request = co_await call(QStringLiteral("change_password"), std::move(fields));
    if (!self || !confirmed(outcome))
        co_return outcome;
    if (m_session != sent)
        co_return outcome; // signed out meanwhile: nothing to update
    // The cloud vault stays sealed with the old password until the upload below replaces it.
    m_previousPassword = sent.password;
    setSession(CloudSession{sent.email, std::move(newPassword)});
    const SyncRecords::Reply saved = co_await saveCredentials();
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

QCoro::Task<AccountActionResult> SyncEngine::changeEndToEndPassword(QString newPassword,
                                                                    e2e::KdfParams kdf) {
    AccountActionResult outcome;
    // The service never sees the password, so its length rule is kept here, with its code.
    if (!passwordLongEnough(newPassword)) {
        outcome.status = AccountActionResult::Status::Refused;
        outcome.errorCode = QStringLiteral("pass_too_short");
        co_return outcome;
    }
    QPointer<SyncEngine> self(this);
    const CloudSession sent = *m_session;
    const e2e::Key vaultKey = *sent.vaultKey;
    // Argon2id takes a good part of a second: not on this thread.
    std::optional<NewCredentials> next =
        co_await newCredentialsOffThread(std::move(newPassword), kdf, vaultKey);
    if (!self)
        co_return outcome;
    if (!next) {
        qCWarning(lcCloud) << "Could not derive the new end-to-end credentials";
        outcome.status = AccountActionResult::Status::Refused;
        co_return outcome;
    }
    const QString nextProof = next->proofHex;
    EndToEndSession keys = sent.endToEndSession();
    outcome.request = co_await changePasswordV2(m_api, std::move(keys), std::move(*next));
    if (!self || !confirmed(outcome))
        co_return outcome;
    if (m_session != sent)
        co_return outcome; // signed out meanwhile: nothing to update
    // The vault key is the same: the cloud vault stays readable, only the proof changes.
    setSession(CloudSession::endToEnd(sent.email, nextProof, vaultKey));
    const SyncRecords::Reply saved = co_await saveCredentials();
    if (!self)
        co_return outcome;
    if (!saved.ok())
        qCWarning(lcCloud).noquote() << "Could not store the new cloud proof:" << saved.error;
    outcome.status = AccountActionResult::Status::Done;
    co_return outcome;
}

QCoro::Task<AccountActionResult> SyncEngine::moveToEndToEnd(e2e::KdfParams kdf) {
    AccountActionResult outcome;
    if (!signedIn() || m_session->isEndToEnd())
        co_return outcome;
    QPointer<SyncEngine> self(this);
    const CloudSession sent = *m_session;
    const e2e::Key vaultKey = e2e::newVaultKey();
    const QString password = sent.password;
    std::optional<NewCredentials> credentials =
        co_await newCredentialsOffThread(password, kdf, vaultKey);
    if (!self || m_session != sent)
        co_return outcome;
    if (!credentials) {
        qCWarning(lcCloud) << "Could not derive the end-to-end credentials";
        outcome.status = AccountActionResult::Status::Refused;
        co_return outcome;
    }
    // The cloud vault moves as it is, re-sealed with the new vault key; a device that writes it
    // meanwhile makes the service refuse the move, which then starts again from a new read.
    for (int attempt = 1;; ++attempt) {
        FetchedVault fetched;
        outcome.request = co_await fetchCloudVault(sent, fetched);
        if (!self)
            co_return outcome;
        if (m_session != sent) {
            outcome.status = AccountActionResult::Status::Dropped;
            co_return outcome;
        }
        if (!outcome.request.ok()) {
            outcome.status = AccountActionResult::Status::RequestFailed;
            co_return outcome;
        }
        if (auto error = replyText(*outcome.request.reply, kErrorKey)) {
            outcome.status = AccountActionResult::Status::Refused;
            outcome.errorCode = error;
            if (endsSession(error))
                co_await endSessionFor(std::move(error));
            co_return outcome;
        }
        if (fetched.status == FetchedVault::Status::Unreadable) {
            qCWarning(lcCloud).noquote() << "Not moved to end-to-end:" << fetched.problem;
            outcome.status = AccountActionResult::Status::Refused;
            outcome.errorCode = QStringLiteral("vault_unreadable");
            co_return outcome;
        }
        std::optional<std::string> document;
        if (fetched.status == FetchedVault::Status::Opened)
            document = writeVaultDocument(*fetched.vault);
        fetched.vault.reset();
        QString email = sent.email;
        QString oldPassword = password;
        NewCredentials sentCredentials = *credentials;
        outcome.request = co_await upgradeAccount(m_api, std::move(email), std::move(oldPassword),
                                                  std::move(sentCredentials), vaultKey,
                                                  std::move(document), fetched.version);
        if (!self)
            co_return outcome;
        if (!outcome.request.ok()) {
            outcome.status = AccountActionResult::Status::RequestFailed;
            co_return outcome;
        }
        std::optional<QString> error = replyText(*outcome.request.reply, kErrorKey);
        if (error == kVaultConflict && attempt < kMaxSyncAttempts)
            continue;
        if (!replySucceeded(*outcome.request.reply)) {
            outcome.status = AccountActionResult::Status::Refused;
            outcome.errorCode = error;
            if (endsSession(error) && m_session == sent)
                co_await endSessionFor(std::move(error));
            co_return outcome;
        }
        break;
    }
    if (m_session != sent) {
        outcome.status = AccountActionResult::Status::Dropped;
        co_return outcome;
    }
    // The base and the removed entries stay: the vault the service holds is the one this device
    // last saw, only sealed otherwise.
    setSession(CloudSession::endToEnd(sent.email, credentials->proofHex, vaultKey));
    const SyncRecords::Reply saved = co_await saveCredentials();
    if (!self)
        co_return outcome;
    if (!saved.ok())
        qCWarning(lcCloud).noquote()
            << "Could not store the end-to-end credentials:" << saved.error;
    outcome.status = AccountActionResult::Status::Done;
    co_await download();
    co_return outcome;
}

QCoro::Task<AccountActionResult> SyncEngine::deleteAccount() {
    AccountActionResult outcome;
    if (!signedIn())
        co_return outcome;
    QPointer<SyncEngine> self(this);
    if (m_session->isEndToEnd()) {
        EndToEndSession session = m_session->endToEndSession();
        outcome.request = co_await deleteAccountV2(m_api, std::move(session));
    } else {
        outcome.request = co_await call(QStringLiteral("delete_account"));
    }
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
