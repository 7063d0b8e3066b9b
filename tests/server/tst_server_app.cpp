// The app's own cloud side (ApiClient, the cloud account page, the home screen's sync) against
// the real kestrim-sync over HTTPS on loopback, which speaks the end-to-end protocol: sign up,
// verify by the mailed link, sign in, sync between two profiles, change the password (which
// signs the other profile out), reset it by the mailed token, delete; and an account made with
// the old protocol, moved to end-to-end with the user's consent while another profile still
// speaks the old one.
#include "cloud/api_client.h"
#include "core/vault.h"
#include "l10n/app_localizations_en.h"
#include "service_fixture.h"
#include "storage/memory_store.h"
#include "support/memory_preferences.h"
#include "support/vault_names.h"
#include "ui/cloud_auth_screen.h"
#include "ui/home_screen.h"
#include "ui/vault_session.h"

#include <QSignalSpy>
#include <QSslCertificate>
#include <QTest>
#include <qcoro/qcorotask.h>

using kestrim::CloudAuthScreen;
using kestrim::HomeScreen;
using testsupport::documentOf;
using testsupport::MemoryPreferences;
using testsupport::namesOf;

namespace {

const QString kEmail = QStringLiteral("ada@example.org");
const QString kPassword = QStringLiteral(" correct horse & battery ");
const QString kVaultKey = QStringLiteral("local_vault");
const QString kEmailKey = QStringLiteral("cloud_email");
const QString kPasswordKey = QStringLiteral("cloud_password");
const QString kKeysKey = QStringLiteral("cloud_end_to_end");

// One installation of the app: its own secret store and home screen.
struct Profile {
    kestrim::MemoryStore store;
    MemoryPreferences preferences;
    std::unique_ptr<kestrim::VaultSession> vault;
    std::unique_ptr<HomeScreen> home;
    // Every message the home screen showed, and how often it offered the move to end-to-end.
    QStringList messages;
    int endToEndOffers = 0;

    HomeScreen& start(const kestrim::ApiClient& api, const kestrim::AppLocalizations& texts) {
        home.reset(); // before the vault it works on
        vault = std::make_unique<kestrim::VaultSession>(store, preferences, &api);
        home = std::make_unique<HomeScreen>(*vault, preferences, texts);
        kestrim::MessageQueue* queue = home->messages();
        QObject::connect(queue, &kestrim::MessageQueue::changed, home.get(), [this, queue] {
            if (queue->shown())
                messages << queue->text();
        });
        QObject::connect(home.get(), &HomeScreen::endToEndOfferRequested, home.get(),
                         [this] { ++endToEndOffers; });
        QCoro::waitFor(home->startUp());
        return *home;
    }
    // Signs in through the cloud button and the account page, as the user does.
    void signIn(const QString& email, const QString& password) {
        auto connection = QObject::connect(home.get(), &HomeScreen::cloudAuthScreenRequested,
                                           home.get(), [=](CloudAuthScreen* screen) {
                                               screen->setLoginEmail(email);
                                               screen->setLoginPassword(password);
                                               screen->login();
                                           });
        QCoro::waitFor(home->openCloudMenu());
        QObject::disconnect(connection);
    }
    void addEntry(const QString& name) {
        home->storeEntry(std::nullopt,
                         kestrim::makeTokenEntry(name.toStdString(), "", "",
                                                 name.toLower().toStdString(), "SHA1", "6", "30"));
    }
    bool settled() const { return !home->uploadInFlight(); }
};

} // namespace

class TstServerApp : public QObject {
    Q_OBJECT

    struct Fixture {
        synctest::RunningService service;
        kestrim::AppLocalizationsEn texts;
        std::unique_ptr<kestrim::ApiClient> api;

        Fixture() {
            kestrim::CloudSettings settings;
            settings.apiUrl =
                QUrl(QStringLiteral("https://localhost:%1/api.php").arg(service.port()));
            settings.extraCaCertificates =
                QSslCertificate::fromPath(QStringLiteral(KESTRIM_TEST_CA_FILE));
            api = std::make_unique<kestrim::ApiClient>(settings);
        }
        // The link of the last mail, opened as the user's browser would.
        bool openLastLink() {
            if (!service.box->waitFor(1))
                return false;
            const std::string token = synctest::tokenIn(service.box->mails().back());
            const auto page = service.client()->Get(("/verify?token=" + token).c_str());
            return page && page->status == 200;
        }
        // The vault the service holds for the account, or "<none>".
        std::string cloudVault() {
            const auto account = service.store->findAccount(kEmail.toStdString());
            return account ? service.store->loadVault(account->id).vault.value_or("<none>")
                           : "<no account>";
        }
        // Signs up on the account page; the page shows the service's answer.
        void signUp(CloudAuthScreen& screen, const QString& email, const QString& password) {
            screen.selectTab(CloudAuthScreen::SignUpTab);
            screen.setRegisterEmail(email);
            screen.setRegisterPassword(password);
            QCoro::waitFor(screen.signUp());
        }
        void verifiedAccount() {
            CloudAuthScreen screen(*api, texts);
            signUp(screen, kEmail, kPassword);
            QVERIFY(openLastLink());
        }
        // An account made when the service spoke only the old protocol, verified.
        void oldAccount() {
            kestrim::ApiFields fields{{QStringLiteral("email"), kEmail},
                                      {QStringLiteral("password"), kPassword}};
            const kestrim::ApiResult registered =
                QCoro::waitFor(api->send(QStringLiteral("register"), std::move(fields)));
            QVERIFY(registered.ok() &&
                    !kestrim::replyText(*registered.reply, QStringLiteral("error")));
            QVERIFY(openLastLink());
        }
        // The account's stored keys and password hash, as the service holds them.
        bool endToEndInStore() {
            const auto account = service.store->findAccount(kEmail.toStdString());
            return account && account->keys && account->passwordHash.empty();
        }
    };

private slots:
    // The last writes of the last test answer before the program ends.
    void cleanupTestCase() { QTRY_COMPARE(kestrim::MemoryStore::pendingOperations(), 0); }
    void signUpVerifySignInAndSyncTwoProfiles();
    void passwordChangeReachesTheOtherProfile();
    void resetByMailedTokenThenDelete();
    void fourStepsLoseNothingBetweenTwoProfiles();
    void oldAccountMovesWithConsent();
    void resetKeepsAnOldAccountOld();
};

void TstServerApp::signUpVerifySignInAndSyncTwoProfiles() {
    Fixture f;
    CloudAuthScreen screen(*f.api, f.texts);
    f.signUp(screen, QStringLiteral("  ") + kEmail, kPassword);
    QCOMPARE(screen.successTextOrEmpty(),
             QStringLiteral("Registration successful. Please check your email to verify your "
                            "account."));
    f.signUp(screen, kEmail, QStringLiteral("short"));
    QCOMPARE(screen.errorTextOrEmpty(), QStringLiteral("Password must be at least 8 characters."));

    // Not verified yet: the page says so and stays open.
    screen.selectTab(CloudAuthScreen::LoginTab);
    screen.setLoginEmail(kEmail);
    screen.setLoginPassword(kPassword);
    QCoro::waitFor(screen.signIn());
    QCOMPARE(screen.errorTextOrEmpty(), QStringLiteral("Please verify your email address first."));
    QVERIFY(f.openLastLink());
    f.signUp(screen, kEmail, kPassword);
    QCOMPARE(screen.errorTextOrEmpty(),
             QStringLiteral("This email address is already registered."));

    // First profile: its entries become the cloud vault.
    Profile first;
    first.store.setValue(kVaultKey, documentOf({"A", "B"}));
    first.start(*f.api, f.texts);
    first.signIn(kEmail, kPassword);
    QVERIFY(first.home->signedIn());
    QVERIFY(first.home->endToEnd());
    QCOMPARE(first.endToEndOffers, 0);
    // The device keeps the proof and the vault key, never the password.
    QVERIFY(first.store.contains(kKeysKey));
    QVERIFY(!first.store.contains(kPasswordKey));
    QVERIFY(!first.store.value(kKeysKey).contains(kPassword));
    QTRY_VERIFY(first.settled());
    QVERIFY(f.service.store->loadVault(f.service.store->findAccount(kEmail.toStdString())->id)
                .vault.has_value());

    // Second profile: its own entry is merged in and pushed back.
    Profile second;
    second.store.setValue(kVaultKey, documentOf({"C"}));
    second.start(*f.api, f.texts);
    second.signIn(kEmail, kPassword);
    QTRY_VERIFY(second.settled());
    QCOMPARE(namesOf(second.home->vault()), (QStringList{"A", "B", "C"}));

    // The first profile fetches it; an entry added there reaches the second at its next start.
    first.home->forceSync();
    QTRY_COMPARE(namesOf(first.home->vault()), (QStringList{"A", "B", "C"}));
    QTRY_VERIFY(first.settled());
    const std::string before = f.cloudVault();
    first.addEntry(QStringLiteral("D"));
    QTRY_VERIFY(f.cloudVault() != before); // the upload has landed
    QTRY_VERIFY(first.settled());
    second.start(*f.api, f.texts); // a restart: stored credentials, start-up download
    QTRY_COMPARE(namesOf(second.home->vault()), (QStringList{"A", "B", "C", "D"}));
}

// Both profiles start signed in to an account without a vault; the first adds X and uploads it,
// the second (which has not fetched since) adds Y and uploads, then the first syncs and starts
// again. No copy loses either entry.
void TstServerApp::fourStepsLoseNothingBetweenTwoProfiles() {
    Fixture f;
    f.verifiedAccount();
    const auto idle = [](Profile& profile) {
        return profile.home->cloudTasks() == 0 && profile.home->pendingSaves() == 0;
    };
    const auto sortedNames = [](Profile& profile) {
        QStringList names = namesOf(profile.home->vault());
        names.sort();
        return names;
    };
    Profile first;
    first.start(*f.api, f.texts);
    first.signIn(kEmail, kPassword);
    QTRY_VERIFY(idle(first));
    Profile second;
    second.start(*f.api, f.texts);
    second.signIn(kEmail, kPassword);
    QTRY_VERIFY(idle(second));

    std::string before = f.cloudVault();
    first.addEntry(QStringLiteral("X"));
    QTRY_VERIFY(f.cloudVault() != before);
    QTRY_VERIFY(idle(first));
    before = f.cloudVault();
    second.addEntry(QStringLiteral("Y"));
    QTRY_VERIFY(f.cloudVault() != before);
    QTRY_VERIFY(idle(second));
    first.home->forceSync();
    QTRY_VERIFY(idle(first));
    QCOMPARE(sortedNames(first), (QStringList{"X", "Y"}));

    first.start(*f.api, f.texts); // a restart: its start-up sync
    QTRY_COMPARE(sortedNames(first), (QStringList{"X", "Y"}));
    QTRY_VERIFY(idle(first));
    QCOMPARE(sortedNames(second), (QStringList{"X", "Y"}));
    Profile third; // a new device reads what the cloud holds
    third.start(*f.api, f.texts);
    third.signIn(kEmail, kPassword);
    QTRY_VERIFY(idle(third));
    QCOMPARE(sortedNames(third), (QStringList{"X", "Y"}));
}

// The password change re-wraps the vault key in one request: the cloud vault stays as it is, the
// other profile's proof stops working and it is signed out, and both keep every entry.
void TstServerApp::passwordChangeReachesTheOtherProfile() {
    Fixture f;
    f.verifiedAccount();
    Profile first;
    first.store.setValue(kVaultKey, documentOf({"A"}));
    first.start(*f.api, f.texts);
    first.signIn(kEmail, kPassword);
    QTRY_VERIFY(first.settled());
    Profile second;
    second.start(*f.api, f.texts);
    second.signIn(kEmail, kPassword);
    QTRY_VERIFY(second.settled());
    std::string before = f.cloudVault();
    second.addEntry(QStringLiteral("B"));
    QTRY_VERIFY(f.cloudVault() != before);
    QTRY_VERIFY(second.settled());
    first.home->forceSync();
    QTRY_COMPARE(namesOf(first.home->vault()), (QStringList{"A", "B"}));
    QTRY_VERIFY(first.settled());

    const QString newPassword = QStringLiteral("a new password ✓");
    const QString keysBefore = first.store.value(kKeysKey);
    const std::string vaultBefore = f.cloudVault();
    auto change = first.home->changePassword();
    first.home->changePasswordDialog()->setFields(newPassword, newPassword);
    QVERIFY(first.home->changePasswordDialog()->confirm());
    QCoro::waitFor(std::move(change));
    QTRY_VERIFY(first.messages.contains(f.texts.passwordChanged())); // after the messages before it
    QVERIFY(first.home->signedIn());
    QVERIFY(first.store.value(kKeysKey) != keysBefore); // the new proof
    QCOMPARE(f.cloudVault(), vaultBefore);              // the same vault key: nothing re-sealed

    // The other profile's proof is refused: its session ends, its vault stays.
    second.home->forceSync();
    QTRY_VERIFY(!second.home->signedIn());
    QTRY_VERIFY(second.messages.contains(f.texts.cloudSessionExpired()));
    QVERIFY(!second.store.contains(kEmailKey));
    QVERIFY(!second.store.contains(kKeysKey));
    QCOMPARE(namesOf(second.home->vault()), (QStringList{"A", "B"}));
    // The old password opens nothing any more.
    CloudAuthScreen screen(*f.api, f.texts);
    screen.setLoginEmail(kEmail);
    screen.setLoginPassword(kPassword);
    QCoro::waitFor(screen.signIn());
    QCOMPARE(screen.errorTextOrEmpty(), f.texts.incorrectCredentials());
    // Signed in again with the new one, it reads what the first one writes.
    before = f.cloudVault();
    first.addEntry(QStringLiteral("C"));
    QTRY_VERIFY(f.cloudVault() != before);
    QTRY_VERIFY(first.settled());
    second.signIn(kEmail, newPassword);
    QTRY_VERIFY(second.settled());
    QCOMPARE(namesOf(second.home->vault()), (QStringList{"A", "B", "C"}));
}

void TstServerApp::resetByMailedTokenThenDelete() {
    Fixture f;
    f.verifiedAccount();
    Profile profile;
    profile.store.setValue(kVaultKey, documentOf({"A"}));
    profile.start(*f.api, f.texts);
    profile.signIn(kEmail, kPassword);
    QTRY_VERIFY(profile.settled());

    CloudAuthScreen screen(*f.api, f.texts);
    screen.setLoginEmail(kEmail);
    screen.forgotPassword();
    QCoro::waitFor(screen.requestResetToken());
    QCOMPARE(screen.resetDialog(), CloudAuthScreen::ResetDialog::Reset);
    QVERIFY(f.service.box->waitFor(2));
    const std::string token = synctest::tokenIn(f.service.box->mails().at(1));
    const QString newPassword = QStringLiteral("reset password");
    screen.setResetToken(QStringLiteral(" ") + QString::fromStdString(token) +
                         QStringLiteral("\n"));
    screen.setNewPassword(newPassword);
    QCoro::waitFor(screen.submitReset());
    QCOMPARE(screen.successTextOrEmpty(),
             QStringLiteral("Password reset successfully. You can now log in."));
    QCOMPARE(screen.loginPassword(), newPassword);

    // The old session is refused; signed in anew, the emptied cloud takes the local vault.
    profile.home->forceSync();
    QTRY_VERIFY(!profile.home->signedIn());
    profile.signIn(kEmail, newPassword);
    QTRY_VERIFY(profile.settled());
    QVERIFY(f.service.store->loadVault(f.service.store->findAccount(kEmail.toStdString())->id)
                .vault.has_value());

    QCoro::waitFor(profile.home->deleteAccount());
    QVERIFY(!profile.home->signedIn());
    QCOMPARE(namesOf(profile.home->vault()), QStringList{"A"});
    QCOMPARE(f.service.store->counts(0).accounts, 0);
}

// An account made when the service spoke only the old protocol: the first sign-in offers the move;
// another profile that still speaks the old protocol is signed out with a message that says why
// once the move is made, and keeps its entries; signed in again it speaks end-to-end.
void TstServerApp::oldAccountMovesWithConsent() {
    Fixture f;
    f.oldAccount();

    Profile first;
    first.store.setValue(kVaultKey, documentOf({"A"}));
    first.start(*f.api, f.texts);
    first.signIn(kEmail, kPassword);
    QTRY_VERIFY(first.settled());
    QVERIFY(!first.home->endToEnd());
    QCOMPARE(first.endToEndOffers, 1);
    Profile second; // declines the offer (says nothing)
    second.store.setValue(kVaultKey, documentOf({"B"}));
    second.start(*f.api, f.texts);
    second.signIn(kEmail, kPassword);
    QTRY_VERIFY(second.settled());
    QCOMPARE(namesOf(second.home->vault()), (QStringList{"A", "B"}));

    QCoro::waitFor(first.home->moveToEndToEnd());
    QTRY_VERIFY(first.messages.contains(f.texts.endToEndTurnedOn()));
    QVERIFY(first.home->endToEnd());
    QVERIFY(!first.store.contains(kPasswordKey));
    QTRY_VERIFY(first.settled());
    QCOMPARE(namesOf(first.home->vault()), (QStringList{"A", "B"}));
    QVERIFY(f.endToEndInStore());

    // The old protocol's profile: its next upload is refused, it is signed out and says why.
    second.addEntry(QStringLiteral("C"));
    QTRY_VERIFY(!second.home->signedIn());
    QTRY_VERIFY(second.messages.contains(f.texts.accountMovedToEndToEnd()));
    QCOMPARE(namesOf(second.home->vault()), (QStringList{"A", "B", "C"}));
    QTRY_VERIFY(second.settled());
    second.signIn(kEmail, kPassword);
    QTRY_VERIFY(second.settled());
    QVERIFY(second.home->endToEnd());
    QCOMPARE(second.endToEndOffers, 1); // the one at its first sign-in, none now
    first.home->forceSync();
    QTRY_COMPARE(namesOf(first.home->vault()), (QStringList{"A", "B", "C"}));
}

// A reset through the page leaves an account of the old protocol as it is: the move stays the
// user's choice, offered at the next sign-in.
void TstServerApp::resetKeepsAnOldAccountOld() {
    Fixture f;
    f.oldAccount();
    CloudAuthScreen screen(*f.api, f.texts);
    screen.setLoginEmail(kEmail);
    screen.forgotPassword();
    QCoro::waitFor(screen.requestResetToken());
    QVERIFY(f.service.box->waitFor(2));
    const QString newPassword = QStringLiteral("reset password");
    screen.setResetToken(QString::fromStdString(synctest::tokenIn(f.service.box->mails().at(1))));
    screen.setNewPassword(newPassword);
    QCoro::waitFor(screen.submitReset());
    QCOMPARE(screen.successTextOrEmpty(), f.texts.passwordResetSuccessful());
    QVERIFY(!f.endToEndInStore());

    Profile profile;
    profile.start(*f.api, f.texts);
    profile.signIn(kEmail, newPassword);
    QTRY_VERIFY(profile.settled());
    QVERIFY(!profile.home->endToEnd());
    QCOMPARE(profile.endToEndOffers, 1);
}

QTEST_MAIN(TstServerApp)
#include "tst_server_app.moc"
