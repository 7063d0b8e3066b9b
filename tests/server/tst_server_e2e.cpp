// The app's end-to-end calls (cloud/api_client.h) against the real kestrim-sync over HTTPS on
// loopback: an account's life, the move of an old-protocol account with its vault, and what a
// thief of the service's database and logs holds afterwards (nothing that opens a vault without
// one Argon2id run per guessed password).
#include "cloud/api_client.h"
#include "cloud/cloud_vault.h"
#include "cloud/vault_cipher.h"
#include "core/vault.h"
#include "service_fixture.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QTest>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace kestrim;
namespace e2e = kestrim::e2e;

namespace {

const QString kEmail = QStringLiteral("ada@example.org");
const QString kPassword = QStringLiteral(" correct horse & battery ü ");
const std::string kSecret = "JBSWY3DPEHPK3PXP";

std::string documentWith(const std::string& name) {
    Vault vault;
    vault.append(makeTokenEntry(name, "ada", "Example", kSecret, "SHA1", "6", "30"));
    return writeVaultDocument(vault);
}

QStringList namesOf(const std::optional<Vault>& vault) {
    QStringList out;
    if (vault)
        for (const auto& entry : *vault)
            out << QString::fromStdString(memberText(entry, "name"));
    return out;
}

sync::AccountSettings serviceSettings() {
    sync::AccountSettings settings = synctest::testAccountSettings();
    settings.kdf = {256, 1, 1}; // handed out to new accounts: small for tests
    return settings;
}

QString errorOf(const ApiResult& result) {
    return result.ok() ? replyText(*result.reply, QStringLiteral("error")).value_or(QString())
                       : QStringLiteral("<failed: %1>").arg(result.error);
}

// Everything written to standard error (the service's log lines, the app's warnings) while it
// lives, kept in a file.
class StderrCapture {
public:
    explicit StderrCapture(const QString& file)
        : m_file(file) {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(file.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { stop(); }
    QByteArray stop() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
        QFile file(m_file);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QString m_file;
    int m_saved = -1;
};

struct Fixture {
    synctest::RunningService service{serviceSettings()};
    std::unique_ptr<ApiClient> api;

    Fixture() {
        CloudSettings settings;
        settings.apiUrl = QUrl(QStringLiteral("https://localhost:%1/api.php").arg(service.port()));
        settings.extraCaCertificates =
            QSslCertificate::fromPath(QStringLiteral(KESTRIM_TEST_CA_FILE));
        settings.kdfFloor = {8, 1, 1};
        api = std::make_unique<ApiClient>(settings);
    }
    // The link of the newest mail, opened as the user's browser would.
    void openLastLink(std::size_t mails) {
        QVERIFY(service.box->waitFor(mails));
        const std::string token = synctest::tokenIn(service.box->mails().back());
        const auto page = service.client()->Get(("/verify?token=" + token).c_str());
        QVERIFY(page && page->status == 200);
    }
    ApiResult plain(const QString& action, ApiFields fields) {
        return QCoro::waitFor(api->send(action, std::move(fields)));
    }
    // Sign-in as the app does it: ask for the salt and cost, derive, prove.
    SignIn signIn(const QString& email, const QString& password) {
        const Prelogin salted = QCoro::waitFor(prelogin(api.get(), email));
        if (salted.version != ProtocolVersion::EndToEnd)
            qFatal("prelogin did not answer end-to-end: %s", qPrintable(salted.problem));
        return QCoro::waitFor(loginV2(api.get(), email, deriveSignIn(password, salted)));
    }
    // A verified end-to-end account, signed up as the app does it.
    void signUp(const QString& email, const QString& password) {
        const Prelogin salted = QCoro::waitFor(prelogin(api.get(), email));
        QCOMPARE(salted.version, std::optional(ProtocolVersion::EndToEnd));
        const auto mails = service.box->mails().size();
        const ApiResult registered = QCoro::waitFor(
            registerV2(api.get(), email, newCredentials(password, salted.kdf, e2e::newVaultKey())));
        QVERIFY2(registered.ok() && replySucceeded(*registered.reply),
                 qPrintable(errorOf(registered)));
        QCOMPARE(replyText(*registered.reply, QStringLiteral("msg")),
                 QStringLiteral("reg_success"));
        openLastLink(mails + 1);
    }
    // An old-protocol account with a vault, as the app of the old protocol made it.
    void oldAccount(const QString& email, const QString& password, const std::string& document) {
        const auto mails = service.box->mails().size();
        QVERIFY(replySucceeded(
            *plain(QStringLiteral("register"),
                   {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
                 .reply));
        openLastLink(mails + 1);
        const EncryptedVault sealed = encryptVault(password, document);
        QVERIFY(replySucceeded(*plain(QStringLiteral("sync"),
                                      {{QStringLiteral("email"), email},
                                       {QStringLiteral("password"), password},
                                       {QStringLiteral("vault"), QString::fromLatin1(sealed.vault)},
                                       {QStringLiteral("iv"), QString::fromLatin1(sealed.iv)}})
                                    .reply));
    }
    // Moves an old-protocol account as the app does after the user agreed: fetch with the
    // password, re-seal under a new vault key, upgrade on the version fetched.
    ApiResult upgrade(const QString& email, const QString& password) {
        const ApiResult fetched =
            plain(QStringLiteral("fetch"),
                  {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
        const FetchedVault opened = openFetchedVault(password, *fetched.reply);
        const e2e::Key vaultKey = e2e::newVaultKey();
        const Prelogin salted = QCoro::waitFor(prelogin(api.get(), email));
        std::optional<std::string> document;
        if (opened.vault)
            document = writeVaultDocument(*opened.vault);
        return QCoro::waitFor(upgradeAccount(
            api.get(), email, password, newCredentials(password, serviceSettings().kdf, vaultKey),
            vaultKey, document, opened.version));
    }
};

} // namespace

class TstServerE2e : public QObject {
    Q_OBJECT
private slots:
    void accountLife();
    void upgradeKeepsTheVault();
    void databaseAndLogsOpenNothing();
};

// Discovery, sign-up, sign-in, sync and fetch, a password change (the vault stays readable, the
// old password stops working), deletion.
void TstServerE2e::accountLife() {
    Fixture f;
    QCOMPARE(QCoro::waitFor(discoverProtocol(f.api.get())), ProtocolVersion::EndToEnd);
    f.signUp(kEmail, kPassword);
    QCOMPARE(errorOf(f.signIn(kEmail, QStringLiteral("wrong password")).result),
             QStringLiteral("invalid_creds"));
    const SignIn signedIn = f.signIn(kEmail, kPassword);
    QVERIFY2(signedIn.session, qPrintable(errorOf(signedIn.result) + signedIn.problem));
    QVERIFY(!signedIn.weakerThanRecommended());
    const EndToEndSession session = *signedIn.session;

    const FetchedV2 empty = QCoro::waitFor(fetchV2(f.api.get(), session));
    QCOMPARE(empty.vault.status, FetchedVault::Status::Absent);
    QCOMPARE(empty.vault.version, std::optional<qint64>(0));
    const ApiResult synced =
        QCoro::waitFor(syncV2(f.api.get(), session, documentWith("GitHub"), qint64(0)));
    QCOMPARE(replyText(*synced.reply, QStringLiteral("version")), QStringLiteral("1"));
    QCOMPARE(
        errorOf(QCoro::waitFor(syncV2(f.api.get(), session, documentWith("Stale"), qint64(0)))),
        QStringLiteral("vault_conflict"));
    const FetchedV2 fetched = QCoro::waitFor(fetchV2(f.api.get(), session));
    QCOMPARE(fetched.vault.status, FetchedVault::Status::Opened);
    QCOMPARE(namesOf(fetched.vault.vault), QStringList{QStringLiteral("GitHub")});

    const QString newPassword = QStringLiteral("another long password");
    const NewCredentials next =
        newCredentials(newPassword, serviceSettings().kdf, session.vaultKey);
    QVERIFY(replySucceeded(*QCoro::waitFor(changePasswordV2(f.api.get(), session, next)).reply));
    QCOMPARE(errorOf(QCoro::waitFor(fetchV2(f.api.get(), session)).result),
             QStringLiteral("invalid_creds"));
    QCOMPARE(errorOf(f.signIn(kEmail, kPassword).result), QStringLiteral("invalid_creds"));
    const SignIn again = f.signIn(kEmail, newPassword);
    QVERIFY(again.session);
    QCOMPARE(again.session->vaultKey, session.vaultKey);
    QCOMPARE(namesOf(QCoro::waitFor(fetchV2(f.api.get(), *again.session)).vault.vault),
             QStringList{QStringLiteral("GitHub")});

    QVERIFY(replySucceeded(*QCoro::waitFor(deleteAccountV2(f.api.get(), *again.session)).reply));
    QCOMPARE(errorOf(f.signIn(kEmail, newPassword).result), QStringLiteral("invalid_creds"));
}

// An account of the old protocol moves with its vault; the old app is refused from then on with
// its own code, and the new app reads the same entries.
void TstServerE2e::upgradeKeepsTheVault() {
    Fixture f;
    f.oldAccount(kEmail, kPassword, documentWith("GitLab"));
    const Prelogin before = QCoro::waitFor(prelogin(f.api.get(), kEmail));
    QCOMPARE(before.version, std::optional(ProtocolVersion::Plain));

    const ApiResult moved = f.upgrade(kEmail, kPassword);
    QVERIFY2(moved.ok() && replySucceeded(*moved.reply), qPrintable(errorOf(moved)));
    const ApiResult oldFetch =
        f.plain(QStringLiteral("fetch"),
                {{QStringLiteral("email"), kEmail}, {QStringLiteral("password"), kPassword}});
    QCOMPARE(errorOf(oldFetch), QStringLiteral("account_upgraded"));
    QCOMPARE(errorOf(f.upgrade(kEmail, kPassword)), QStringLiteral("account_upgraded"));

    const SignIn signedIn = f.signIn(kEmail, kPassword);
    QVERIFY(signedIn.session);
    const FetchedV2 fetched = QCoro::waitFor(fetchV2(f.api.get(), *signedIn.session));
    QCOMPARE(fetched.vault.status, FetchedVault::Status::Opened);
    QCOMPARE(namesOf(fetched.vault.vault), QStringList{QStringLiteral("GitLab")});
}

// After every flow has run, the database files and everything logged hold neither the password
// nor any key derived from it, nor the vault's content. What they do hold (salt, cost, proof
// hash, wrapped key, sealed vault) opens the vault only through Argon2id with the password: the
// proof hash and the old protocol's unsalted key open nothing.
void TstServerE2e::databaseAndLogsOpenNothing() {
    QTemporaryDir logs;
    StderrCapture capture(logs.filePath(QStringLiteral("stderr.log")));
    Fixture f;
    const QString oldEmail = QStringLiteral("bob@example.org");
    f.signUp(kEmail, QStringLiteral("a first password"));
    const SignIn first = f.signIn(kEmail, QStringLiteral("a first password"));
    QVERIFY(first.session);
    QCoro::waitFor(syncV2(f.api.get(), *first.session, documentWith("GitHub"), std::nullopt));
    QVERIFY(replySucceeded(
        *QCoro::waitFor(changePasswordV2(f.api.get(), *first.session,
                                         newCredentials(kPassword, serviceSettings().kdf,
                                                        first.session->vaultKey)))
             .reply));
    f.signIn(kEmail, QStringLiteral("a wrong password"));
    const SignIn signedIn = f.signIn(kEmail, kPassword);
    QVERIFY(signedIn.session);
    const EndToEndSession session = *signedIn.session;
    QCoro::waitFor(fetchV2(f.api.get(), session));
    f.oldAccount(oldEmail, kPassword, documentWith("GitLab"));
    QVERIFY(replySucceeded(*f.upgrade(oldEmail, kPassword).reply));
    const SignIn upgraded = f.signIn(oldEmail, kPassword);
    QVERIFY(upgraded.session);
    const QByteArray logged = capture.stop();
    QVERIFY(logged.contains("action=login_v2")); // the capture caught the service's lines

    // The database as a thief copies it: every file of the SQLite store.
    QByteArray dump;
    for (const QFileInfo& file : QDir(f.service.dir.path()).entryInfoList(QDir::Files)) {
        QFile in(file.filePath());
        QVERIFY(in.open(QIODevice::ReadOnly));
        dump += in.readAll();
    }
    const auto account = f.service.store->findAccount(kEmail.toStdString());
    QVERIFY(account && account->keys);
    const auto salt = QByteArray::fromBase64(QByteArray::fromStdString(account->keys->salt));
    const e2e::KdfParams kdf{std::uint32_t(account->keys->memoryKib),
                             std::uint32_t(account->keys->iterations),
                             std::uint32_t(account->keys->parallelism)};
    const std::string password = kPassword.toStdString();
    const auto saltSpan = std::span(reinterpret_cast<const std::uint8_t*>(salt.constData()),
                                    std::size_t(salt.size()));
    const e2e::Key stretched = e2e::stretch(password, saltSpan, kdf);
    const e2e::DerivedKeys keys = e2e::splitKeys(stretched);
    QVERIFY(dump.contains(QByteArray::fromStdString(account->keys->proofHash)));

    const auto asBytes = [](std::span<const std::uint8_t> key) {
        return QByteArray(reinterpret_cast<const char*>(key.data()), qsizetype(key.size()));
    };
    const QList<QPair<QString, QByteArray>> secrets{
        {"password", kPassword.toUtf8()},
        {"password without its spaces", kPassword.trimmed().toUtf8()},
        {"first password", QByteArrayLiteral("a first password")},
        {"vault entry secret", QByteArray::fromStdString(kSecret)},
        {"vault entry name", QByteArrayLiteral("GitHub")},
        {"stretched key", asBytes(stretched)},
        {"proof", asBytes(keys.proof)},
        {"wrap key", asBytes(keys.wrapKey)},
        {"vault key", asBytes(session.vaultKey)},
        {"upgraded account's vault key", asBytes(upgraded.session->vaultKey)},
    };
    for (const auto& [name, secret] : secrets) {
        for (const QByteArray& form : {secret, secret.toHex(), secret.toBase64()}) {
            QVERIFY2(!dump.contains(form), qPrintable(name + " in the database"));
            QVERIFY2(!logged.contains(form), qPrintable(name + " in the logs"));
        }
    }

    // From the dump to the vault: Argon2id of the right password, and nothing else.
    const auto wrapped =
        QByteArray::fromBase64(QByteArray::fromStdString(account->keys->wrappedKey));
    const auto wrappedSpan = std::span(reinterpret_cast<const std::uint8_t*>(wrapped.constData()),
                                       std::size_t(wrapped.size()));
    const auto vaultKey = e2e::unwrapVaultKey(keys.wrapKey, wrappedSpan);
    QCOMPARE(vaultKey, std::optional(session.vaultKey));
    const sync::StoredVault stored = f.service.store->loadVault(account->id);
    QCOMPARE(VaultCipher(*vaultKey).decrypt(
                 QByteArray::fromStdString(*stored.vault),
                 QByteArray::fromBase64(QByteArray::fromStdString(*stored.iv))),
             documentWith("GitHub"));
    const auto wrongKeys = e2e::deriveKeys("a first password", saltSpan, kdf);
    QVERIFY(!e2e::unwrapVaultKey(wrongKeys.wrapKey, wrappedSpan));
    // Shortcuts that skip Argon2id: the proof hash as a key or through the split, the old
    // protocol's SHA-256 of the password.
    const auto proofHash = e2e::fromHex(account->keys->proofHash).value();
    e2e::Key fromHash{};
    std::copy(proofHash.begin(), proofHash.end(), fromHash.begin());
    QVERIFY(!e2e::unwrapVaultKey(fromHash, wrappedSpan));
    QVERIFY(!e2e::unwrapVaultKey(e2e::splitKeys(fromHash).wrapKey, wrappedSpan));
    const auto unsalted = e2e::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
    QVERIFY(!e2e::unwrapVaultKey(unsalted, wrappedSpan));
    QVERIFY_THROWS_EXCEPTION(VaultCipherError,
                             getEncrypter(kPassword).decrypt(
                                 QByteArray::fromStdString(*stored.vault),
                                 QByteArray::fromBase64(QByteArray::fromStdString(*stored.iv))));
}

QTEST_GUILESS_MAIN(TstServerE2e)
#include "tst_server_e2e.moc"
