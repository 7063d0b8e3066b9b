// The home screen's cloud side against a real HTTPS service on loopback: sign-in and merge,
// uploads after edits, downloads, the end of a session, and the cloud menu's account actions.
#include "cloud/vault_cipher.h"
#include "l10n/app_localizations_en.h"
#include "storage/memory_store.h"
#include "support/debug_lines.h"
#include "support/https_test_server.h"
#include "support/vault_names.h"
#include "ui/cloud_auth_screen.h"
#include "ui/home_screen.h"
#include "ui/vault_session.h"
#include "ui_test_support.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorotask.h>

using kestrim::HomeScreen;
using testsupport::DebugLines;
using testsupport::documentOf;
using testsupport::namesOf;
using testsupport::ScriptedReply;

namespace {

const QString kEmail = QStringLiteral("ada@example.org");
const QString kPassword = QStringLiteral(" correct horse ");
const QString kVaultKey = QStringLiteral("local_vault");
const QString kEmailKey = QStringLiteral("cloud_email");
const QString kPasswordKey = QStringLiteral("cloud_password");
const QString kPending = QStringLiteral("cloud_changes_pending");

// Every message the home screen showed, in order.
class MessageLog : public QObject {
public:
    explicit MessageLog(kestrim::MessageQueue* queue)
        : m_queue(queue) {
        connect(queue, &kestrim::MessageQueue::changed, this, [this] {
            // m_wasShown holds the state at the previous signal. Without it, each changed signal
            // during one display would add the same text again.
            if (m_queue->shown() && !m_wasShown)
                texts << m_queue->text();
            m_wasShown = m_queue->shown();
        });
    }
    QStringList texts;

private:
    kestrim::MessageQueue* m_queue;
    bool m_wasShown = false;
};

} // namespace

class TestCloudSync : public QObject {
    Q_OBJECT

    struct Fixture {
        testsupport::FakeCloudService service;
        kestrim::MemoryStore store;
        uitest::MemoryPreferences preferences;
        kestrim::AppLocalizationsEn texts;
        // Declaration order matters here. The vault is built from store, preferences and api, and
        // the home screen from vault, preferences and texts. Members are destroyed in reverse, so
        // each goes before the things it was built from.
        std::unique_ptr<kestrim::ApiClient> api;
        std::unique_ptr<kestrim::VaultSession> vault;
        std::unique_ptr<HomeScreen> home;
        std::unique_ptr<MessageLog> messages;

        Fixture() {
            if (!service.listen())
                qFatal("cannot listen on loopback");
            // The client takes its settings after listen() has succeeded, so they describe a
            // service that is already listening.
            api = std::make_unique<kestrim::ApiClient>(service.settings());
            // The account exists from the start but holds no vault until a test calls
            // setCloudVault() or an upload arrives.
            service.addAccount(kEmail, kPassword);
        }
        // A home screen as after a (re)start, with its start-up run to the end.
        HomeScreen& start() {
            home.reset(); // before the vault it works on
            vault = std::make_unique<kestrim::VaultSession>(store, preferences, api.get());
            home = std::make_unique<HomeScreen>(*vault, preferences, texts);
            // The log is attached before startUp() runs, so messages shown during start-up are
            // recorded too.
            messages = std::make_unique<MessageLog>(home->messages());
            QCoro::waitFor(home->startUp());
            return *home;
        }
        // Writes the two keys a signed-in app leaves behind, so the next start() comes up with a
        // session and without a login request.
        void storeSession() {
            store.setValue(kEmailKey, kEmail);
            store.setValue(kPasswordKey, kPassword);
        }
        void setCloudVault(const QStringList& names, const QString& password = kPassword) {
            testsupport::putCloudNames(service, kEmail, names, password);
        }
        QStringList cloudNames(const QString& password = kPassword) {
            return testsupport::cloudNamesOf(service, kEmail, password);
        }
        // The actions sent, leaving out the question which protocol the service speaks.
        QStringList actions() { return testsupport::actionsSent(service); }
        // Signs in through the cloud button and the account page, as the user does.
        void signIn(const QString& email, const QString& password) {
            // Connected before openCloudMenu(), which emits the signal while it runs. The handler
            // captures email and password by value because it outlives this call.
            QObject::connect(home.get(), &HomeScreen::cloudAuthScreenRequested, home.get(),
                             [=](kestrim::CloudAuthScreen* screen) {
                                 screen->setLoginEmail(email);
                                 screen->setLoginPassword(password);
                                 screen->login();
                             });
            // Runs an event loop until the menu's coroutine ends, so the login and the download
            // and upload that follow it can be checked right afterwards.
            QCoro::waitFor(home->openCloudMenu());
        }
        // Signed in at start with the same vault locally and in the cloud, the start-up
        // download done.
        HomeScreen& startInStep(const QStringList& names) {
            storeSession();
            store.setValue(kVaultKey, documentOf(names));
            setCloudVault(names);
            start();
            awaitStartUpDownload();
            return *home;
        }
        // The start-up sync has read the cloud vault and finished.
        void awaitStartUpDownload() {
            QTRY_COMPARE(actions(), QStringList{"fetch"});
            QTRY_COMPARE(home->cloudTasks(), 0);
        }
        // Passes std::nullopt as the position, so the entry is added and no stored one is
        // replaced. The upload this triggers runs on its own, so callers wait for its effect with
        // QTRY_COMPARE or settle().
        void addEntry(const QString& name) {
            home->storeEntry(std::nullopt, kestrim::makeTokenEntry(name.toStdString(), "", "",
                                                                   name.toLower().toStdString(),
                                                                   "SHA1", "6", "30"));
        }
        // Waits until the upload loop has nothing more to send.
        void settle() {
            if (home->uploadInFlight())
                QVERIFY(QTest::qWaitFor([this] { return !home->uploadInFlight(); }, 10000));
        }
    };

private slots:
    void signInMergesLocalEntriesIntoTheCloudVault();
    void signIn_data();
    void signIn();
    void failedSignInDownloadNeverLetsTheLocalVaultReplaceTheCloudOne();
    void editsAreUploadedEncrypted();
    void noSessionSendsNothing();
    void undecryptableCloudVaultLeavesTheLocalOne_data();
    void undecryptableCloudVaultLeavesTheLocalOne();
    void rejectedCredentialsEndTheSession_data();
    void rejectedCredentialsEndTheSession();
    void changePassword();
    void changePasswordRefused();
    void changePasswordChecksLengthThenMatch_data();
    void changePasswordChecksLengthThenMatch();
    void logoutKeepsTheVault();
    void deleteAccount_data();
    void deleteAccount();
};

// Cloud entries come first in their own order, then the local ones the cloud lacks. Cloud X, B and
// local A, B, C give X, B, A, C: B is on both sides and appears once, so the message counts 2
// merged entries, not 3.
void TestCloudSync::signInMergesLocalEntriesIntoTheCloudVault() {
    Fixture f;
    f.store.setValue(kVaultKey, documentOf({"A", "B", "C"}));
    f.setCloudVault({"X", "B"});
    HomeScreen& home = f.start();

    // The spaces around the email must be gone from both the session and the store, while those
    // inside kPassword's ends must survive. Trimming the password would change the key the vault
    // is encrypted with.
    f.signIn(QStringLiteral("  ") + kEmail + QStringLiteral(" "), kPassword);

    QVERIFY(home.signedIn());
    QCOMPARE(home.cloudEmail(), kEmail);
    QCOMPARE(home.cloudPassword(), kPassword); // as typed, spaces kept
    QCOMPARE(f.store.value(kEmailKey), kEmail);
    QCOMPARE(f.store.value(kPasswordKey), kPassword);
    const QStringList merged{"X", "B", "A", "C"};
    // The same merged list has to be in three places: on screen, in the local store and,
    // decrypted, on the service.
    QCOMPARE(namesOf(home.vault()), merged);
    QCOMPARE(namesOf(f.store.value(kVaultKey)), merged);
    QCOMPARE(f.cloudNames(), merged);
    QCOMPARE(f.actions(), (QStringList{"login", "fetch", "sync"}));
    QTRY_COMPARE(f.messages->texts,
                 (QStringList{"Synced with cloud ✓", "2 local entries merged with cloud."}));
    // The upload has succeeded, so the preference must not still report changes waiting to be
    // sent.
    QVERIFY(!f.preferences.values.value(kPending));
}

// An upload is expected just where the merged result differs from what the cloud held. The merge
// message depends on something else: local entries joining a cloud vault that already exists.
void TestCloudSync::signIn_data() {
    QTest::addColumn<QStringList>("local");
    QTest::addColumn<QStringList>("cloud"); // empty: the cloud holds no vault
    QTest::addColumn<QStringList>("result");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("messages");
    const QStringList noUpload{"login", "fetch"};
    const QStringList upload{"login", "fetch", "sync"};
    QTest::newRow("no cloud vault: the local one is uploaded, no merge message")
        << QStringList{"A", "B", "C"} << QStringList{} << QStringList{"A", "B", "C"} << upload
        << QStringList{"Synced with cloud ✓"};
    QTest::newRow("empty local vault takes the cloud's")
        << QStringList{} << QStringList{"X"} << QStringList{"X"} << noUpload << QStringList{};
    // B is already in the cloud, so the result keeps the cloud's order X, B and no sync follows.
    QTest::newRow("nothing missing: the cloud's entries stand")
        << QStringList{"B"} << QStringList{"X", "B"} << QStringList{"X", "B"} << noUpload
        << QStringList{};
    QTest::newRow("one entry: singular ending")
        << QStringList{"A"} << QStringList{"X"} << QStringList{"X", "A"} << upload
        << QStringList{"Synced with cloud ✓", "1 local entry merged with cloud."};
}

void TestCloudSync::signIn() {
    QFETCH(QStringList, local);
    QFETCH(QStringList, cloud);
    QFETCH(QStringList, result);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, messages);
    Fixture f;
    f.store.setValue(kVaultKey, documentOf(local));
    // Skipping the call leaves the account without any vault, which differs from storing an
    // encrypted empty list.
    if (!cloud.isEmpty())
        f.setCloudVault(cloud);
    HomeScreen& home = f.start();
    f.signIn(kEmail, kPassword);
    QCOMPARE(namesOf(home.vault()), result);
    QCOMPARE(namesOf(f.store.value(kVaultKey)), result);
    QCOMPARE(f.actions(), actions);
    QCOMPARE(f.cloudNames(), result);
    // An empty log equals an empty expectation at once, so QTRY_COMPARE would pass before a late
    // message could arrive. The fixed wait gives an unwanted message time to show up.
    if (messages.isEmpty())
        QTest::qWait(200);
    QTRY_COMPARE(f.messages->texts, messages);
}

// While the cloud copy has not been read since sign-in, an upload would wipe entries this device
// has never seen. A failed download must therefore hold back uploads until a later fetch and merge
// succeed.
void TestCloudSync::failedSignInDownloadNeverLetsTheLocalVaultReplaceTheCloudOne() {
    Fixture f;
    f.store.setValue(kVaultKey, documentOf({"A"}));
    f.setCloudVault({"X", "B"});
    HomeScreen& home = f.start();
    // Set after start(), which has no session and sends nothing, so the sign-in's own fetch
    // receives this error. The override covers one reply; the second fetch below gets the real
    // vault.
    f.service.overrideNext(QStringLiteral("fetch"),
                           ScriptedReply::json(R"({"error":"rate_limit"})"));
    f.signIn(kEmail, kPassword);
    // The login itself succeeded, and rate_limit says nothing against the credentials, so the
    // session stays.
    QVERIFY(home.signedIn());
    QCOMPARE(f.actions(), (QStringList{"login", "fetch"})); // no merge, and nothing uploaded
    QCOMPARE(f.cloudNames(), (QStringList{"X", "B"}));

    // The next edit would upload A, C over the cloud's X, B; the merge runs first instead.
    f.addEntry(QStringLiteral("C"));
    QTRY_COMPARE(f.cloudNames(), (QStringList{"X", "B", "A", "C"}));
    // The service already holds the merged list, but the client may still be processing the sync
    // reply that the checks below depend on.
    f.settle();
    QCOMPARE(namesOf(home.vault()), (QStringList{"X", "B", "A", "C"}));
    QCOMPARE(namesOf(f.store.value(kVaultKey)), (QStringList{"X", "B", "A", "C"}));
    // The second fetch belongs to the edit: it reads X, B, merges A and C behind them, and a
    // single sync then sends all four.
    QCOMPARE(f.actions(), (QStringList{"login", "fetch", "fetch", "sync"}));
}

// Follows one edit from the dialog's result to the stored cloud vault, and looks at the raw
// request as well as at the decrypted outcome.
void TestCloudSync::editsAreUploadedEncrypted() {
    Fixture f;
    HomeScreen& home = f.startInStep({"A"});

    f.addEntry(QStringLiteral("B"));
    QTRY_COMPARE(f.cloudNames(), (QStringList{"A", "B"}));
    // Nothing follows the edit's sync, so the last request is that upload.
    const auto& upload = f.service.server().requests().last();
    QCOMPARE(upload.formFields().size(), 5);
    QCOMPARE(upload.field("email"), kEmail);
    QCOMPARE(upload.field("password"), kPassword);
    // Base64 turns each started group of 3 bytes into 4 characters: 16 bytes make 6 groups, hence
    // 24 characters.
    QCOMPARE(upload.field("iv").size(), 24);    // 16 bytes
    QVERIFY(!upload.body.contains("\"name\"")); // only ciphertext travels
    QTRY_COMPARE(f.messages->texts, QStringList{"Synced with cloud ✓"});
    QVERIFY(!f.preferences.values.value(kPending));
    QVERIFY(home.signedIn());
}

void TestCloudSync::noSessionSendsNothing() {
    Fixture f;
    HomeScreen& home = f.start();
    f.addEntry(QStringLiteral("A"));
    // The local save has to be complete first, so the two explicit syncs below run with a vault
    // that does hold something to send.
    QTRY_COMPARE(namesOf(f.store.value(kVaultKey)), QStringList{"A"});
    QCoro::waitFor(home.syncToCloud());
    QCoro::waitFor(home.syncFromCloud());
    // Looks at the raw requests and not at actions(), which leaves out the protocol question.
    // Without a session, not even that question may be sent.
    QVERIFY(f.service.server().requests().isEmpty());
}

// An empty reply and "deep" are markers that the test replaces with a vault stored on the service.
// The other rows are sent as the literal answer to the fetch.
void TestCloudSync::undecryptableCloudVaultLeavesTheLocalOne_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("encrypted under another password") << QByteArray(); // filled in the test
    QTest::newRow("iv not a string") << QByteArray(R"({"vault":"AAAA","iv":5})");
    QTest::newRow("vault not Base64")
        << QByteArray(R"({"vault":"%%%","iv":"AAAAAAAAAAAAAAAAAAAAAA=="})");
    QTest::newRow("reply not JSON") << QByteArray("<html>502 Bad Gateway</html>");
    QTest::newRow("nested 100000 levels") << QByteArray("deep"); // filled in the test
}

void TestCloudSync::undecryptableCloudVaultLeavesTheLocalOne() {
    QFETCH(QByteArray, reply);
    Fixture f;
    f.storeSession();
    f.store.setValue(kVaultKey, documentOf({"A"}));
    if (reply.isEmpty()) {
        // The session still uses kPassword, so the fetch succeeds and the decryption is what
        // fails.
        f.setCloudVault({"X"}, QStringLiteral("another password"));
    } else if (reply == "deep") {
        // Anyone with the password can store this; reading it must not crash the app.
        const std::string hostile =
            "[{\"name\":" + std::string(100000, '[') + std::string(100000, ']') + "}]";
        // Sealed with the right password, so decryption succeeds and the 100000 nested arrays
        // reach the JSON reader. It has to refuse them with an error, since recursing once per
        // level could exhaust the stack.
        const auto sealed = kestrim::encryptVault(kPassword, hostile);
        // Written straight into the account because setCloudVault() takes a list of names and
        // cannot express a malformed document.
        auto& account = f.service.accounts()[kEmail];
        account.vault = QString::fromLatin1(sealed.vault);
        account.iv = QString::fromLatin1(sealed.iv);
    } else {
        f.service.overrideNext(QStringLiteral("fetch"), ScriptedReply::json(reply));
    }
    // Must be registered before the message is logged. It also acts as a check: Qt Test fails the
    // function if no matching message arrives.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Cloud sync error: .+")));
    // Created before start() because the error is logged during the start-up download.
    DebugLines lines;
    HomeScreen& home = f.start();
    QTRY_VERIFY(lines.contains(QStringLiteral("Cloud sync error: ")));
    QCOMPARE(lines.count(), 1); // one line, and nothing of the password or the vault in it
    // Searching for the trimmed password finds it with or without its outer spaces.
    QVERIFY(!lines.all().contains(kPassword.trimmed()));
    QCOMPARE(namesOf(home.vault()), QStringList{"A"});
    QCOMPARE(namesOf(f.store.value(kVaultKey)), QStringList{"A"});
    QVERIFY(home.signedIn());
    QVERIFY(f.messages->texts.isEmpty());
    // A copy that came back but cannot be read is flagged (a failed request is not).
    QCOMPARE(home.cloudVaultUnreadable(), !reply.startsWith("<html>"));
}

// A row's action names the request that gets the rejection; a "-400" suffix sends it with that
// HTTP status, otherwise the status is 200.
void TestCloudSync::rejectedCredentialsEndTheSession_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("fetch, invalid_creds") << "fetch" << QByteArray("invalid_creds");
    QTest::newRow("fetch, account_locked") << "fetch" << QByteArray("account_locked");
    QTest::newRow("sync after an edit, invalid_creds") << "sync" << QByteArray("invalid_creds");
    QTest::newRow("fetch, invalid_creds with status 400")
        << "fetch-400" << QByteArray("invalid_creds");
}

void TestCloudSync::rejectedCredentialsEndTheSession() {
    QFETCH(QString, action);
    QFETCH(QByteArray, error);
    Fixture f;
    f.storeSession();
    f.store.setValue(kVaultKey, documentOf({"A"}));
    f.setCloudVault({"A"});
    // The status plays no part: a service may send its validation errors with 400.
    const int status = action.endsWith(QLatin1String("-400")) ? 400 : 200;
    // Cuts the suffix off again: "fetch-400" becomes "fetch", the name the service knows, and
    // "sync" stays as it is.
    action = action.section(u'-', 0, 0);
    // The pieces join to a JSON object, for example {"error":"invalid_creds"}. It is set before
    // start() because the start-up fetch is the request that meets it in the fetch rows.
    f.service.overrideNext(action, ScriptedReply::json(R"({"error":")" + error + R"("})", status));
    HomeScreen& home = f.start();
    // With equal vaults the start-up sends no sync, so an edit is needed to trigger the one that
    // is rejected.
    if (action == QLatin1String("sync"))
        f.addEntry(QStringLiteral("B"));
    QTRY_VERIFY(!home.signedIn());
    QVERIFY(!f.store.contains(kEmailKey));
    QVERIFY(!f.store.contains(kPasswordKey));
    // Ending the session removes the credentials but no entries: B stays on screen and in the
    // store although its upload was refused.
    const QStringList kept =
        action == QLatin1String("sync") ? QStringList{"A", "B"} : QStringList{"A"};
    QCOMPARE(namesOf(home.vault()), kept);
    QCOMPARE(namesOf(f.store.value(kVaultKey)), kept);
    QTRY_COMPARE(f.messages->texts, QStringList{"Cloud session expired. Please log in again."});
}

// The service has to accept the change before the app adopts the new password, and the vault must
// then be encrypted again and uploaded. Otherwise the cloud copy would stay readable under the old
// password and not under the new one.
void TestCloudSync::changePassword() {
    Fixture f;
    HomeScreen& home = f.startInStep({"A"});

    const QString newPassword =
        QStringLiteral("          "); // ten spaces: long enough, not trimmed
    auto* dialog = home.changePasswordDialog();
    // The coroutine runs up to its first wait inside the call itself, so the spy must exist before
    // it, and the count is already 1 without an event loop.
    QSignalSpy opened(&home, &HomeScreen::changePasswordDialogRequested);
    auto change = home.changePassword();
    QCOMPARE(opened.count(), 1);
    dialog->setFields(newPassword, newPassword);
    QVERIFY(dialog->confirm());
    // waitFor takes over the task, hence the move. Confirming the dialog above is what lets the
    // coroutine go on to the request.
    QCoro::waitFor(std::move(change));

    const auto& requests = f.service.server().requests();
    const auto request = *std::find_if(requests.begin(), requests.end(), [](const auto& sent) {
        return sent.action() == u"change_password";
    });
    // The change is authorised with the old password. Every check after the next line expects the
    // new one.
    QCOMPARE(request.field("password"), kPassword);
    QCOMPARE(request.field("new_password"), newPassword);
    QCOMPARE(home.cloudPassword(), newPassword);
    QCOMPARE(f.store.value(kPasswordKey), newPassword);
    // The last request is the upload after the change, already signed in with the new password.
    QCOMPARE(f.service.server().requests().last().field("password"), newPassword);
    QCOMPARE(f.cloudNames(newPassword), QStringList{"A"});
    // Proves that the cloud copy was really encrypted again: the old password no longer opens it.
    QVERIFY_THROWS_EXCEPTION(kestrim::VaultCipherError, f.cloudNames(kPassword));
    QTRY_COMPARE(f.messages->texts,
                 (QStringList{"Synced with cloud ✓", "Password changed successfully."}));
}

// Eight characters pass the dialog's own check, so the refusal comes from the service. The old
// password must then stay in the session and the store, and the service's code is shown as a
// message.
void TestCloudSync::changePasswordRefused() {
    Fixture f;
    HomeScreen& home = f.startInStep({"A"});
    f.service.overrideNext(QStringLiteral("change_password"),
                           ScriptedReply::json(R"({"success":false,"error":"pass_too_short"})"));
    auto change = home.changePassword();
    home.changePasswordDialog()->setFields(QStringLiteral("12345678"), QStringLiteral("12345678"));
    QVERIFY(home.changePasswordDialog()->confirm());
    QCoro::waitFor(std::move(change));
    QCOMPARE(home.cloudPassword(), kPassword);
    QCOMPARE(f.store.value(kPasswordKey), kPassword);
    QTRY_COMPARE(f.messages->texts, QStringList{"Password must be at least 8 characters."});

    // Cancel sends nothing.
    f.service.server().clearRequests();
    auto cancelled = home.changePassword();
    home.changePasswordDialog()->cancel();
    QCoro::waitFor(std::move(cancelled));
    QCOMPARE(f.actions(), QStringList{});
}

void TestCloudSync::changePasswordChecksLengthThenMatch_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::newRow("7 characters") << "1234567"
                                  << "1234567"
                                  << "Password must be at least 8 characters.";
    // Both rules are broken here. The length error must win, which fixes the order of the two
    // checks.
    QTest::newRow("short and mismatching: length first")
        << "1234567"
        << "x"
        << "Password must be at least 8 characters.";
    QTest::newRow("8 characters, matching") << "12345678"
                                            << "12345678"
                                            << "";
    QTest::newRow("mismatch") << "12345678"
                              << "12345679"
                              << "Confirm New Password";
    QTest::newRow("no trimming in the comparison") << "12345678"
                                                   << "12345678 "
                                                   << "Confirm New Password";
    // Each key symbol takes two UTF-16 units, so QString::size() gives 14 for these seven.
    // Counting code points gives 7, which is below 8 and refused.
    QTest::newRow("letters outside the BMP count once")
        << "🔑🔑🔑🔑🔑🔑🔑"
        << "🔑🔑🔑🔑🔑🔑🔑"
        << "Password must be at least 8 characters.";
}

// Drives the dialog alone, without service or home screen. A refused confirm() returns false, sets
// the error and leaves the dialog unfinished; an accepted one clears the error and emits finished.
void TestCloudSync::changePasswordChecksLengthThenMatch() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, error);
    kestrim::AppLocalizationsEn texts;
    kestrim::ChangePasswordDialog dialog(texts);
    QSignalSpy finished(&dialog, &kestrim::ChangePasswordDialog::finished);
    dialog.open();
    dialog.setFields(QStringLiteral("1234567"), QString()); // an earlier error is replaced
    dialog.confirm();
    dialog.setFields(first, second);
    QCOMPARE(dialog.confirm(), error.isEmpty());
    QCOMPARE(dialog.errorText(), error);
    // Also covers the first confirm() above: had that refused attempt emitted finished, the count
    // would be too high.
    QCOMPARE(finished.count(), error.isEmpty() ? 1 : 0);
}

// Logging out is a local matter: credentials are forgotten, entries stay, and the service is not
// told, so the actions still hold just the start-up fetch.
void TestCloudSync::logoutKeepsTheVault() {
    Fixture f;
    HomeScreen& home = f.startInStep({"A"});
    QCoro::waitFor(home.logout());
    QVERIFY(!home.signedIn());
    QVERIFY(!f.store.contains(kEmailKey));
    QVERIFY(!f.store.contains(kPasswordKey));
    QCOMPARE(namesOf(f.store.value(kVaultKey)), QStringList{"A"});
    QCOMPARE(f.actions(), QStringList{"fetch"});

    // The cloud button now opens the account page again.
    QSignalSpy page(&home, &HomeScreen::cloudAuthScreenRequested);
    auto menu = home.openCloudMenu();
    QCOMPARE(page.count(), 1);
    // The spy keeps signal arguments as QVariants: the first emission's first argument is the
    // page. Closing it without a login ends the wait inside openCloudMenu().
    page.first().first().value<kestrim::CloudAuthScreen*>()->close();
    QCoro::waitFor(std::move(menu));
    QVERIFY(!home.signedIn());
    QCOMPARE(f.actions(), QStringList{"fetch"});
}

// Whether the session ends depends on the reply's form: an object without an error ends it, even
// with success false. An object with an error, or a reply that is no object, keeps it.
void TestCloudSync::deleteAccount_data() {
    QTest::addColumn<QByteArray>("reply"); // empty: the service's own answer
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("deleted") << QByteArray() << false << QStringList{};
    QTest::newRow("any other object also ends the session")
        << QByteArray(R"({"success":false})") << false << QStringList{};
    QTest::newRow("refused: the session stays and the user learns why")
        << QByteArray(R"({"error":"rate_limit"})") << true
        << QStringList{"Too many requests. Please try again later."};
    QTest::newRow("reply not a JSON object: the session stays")
        << QByteArray("<html>") << true << QStringList{};
}

void TestCloudSync::deleteAccount() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, signedIn);
    QFETCH(QStringList, messages);
    Fixture f;
    HomeScreen& home = f.startInStep({"A"});
    if (!reply.isEmpty())
        f.service.overrideNext(QStringLiteral("delete_account"), ScriptedReply::json(reply));
    QCoro::waitFor(home.deleteAccount());
    QCOMPARE(f.actions().last(), QStringLiteral("delete_account"));
    // Session state and both stored keys must agree; a leftover key could bring the session back
    // at the next start.
    QCOMPARE(home.signedIn(), signedIn);
    QCOMPARE(f.store.contains(kEmailKey), signedIn);
    QCOMPARE(f.store.contains(kPasswordKey), signedIn);
    // Deleting the cloud account leaves the local entries alone, whatever the service answered.
    QCOMPARE(namesOf(f.store.value(kVaultKey)), QStringList{"A"});
    QCOMPARE(namesOf(home.vault()), QStringList{"A"});
    // As in signIn(), an empty expectation would match at once, so an unwanted message gets 100 ms
    // to appear.
    if (messages.isEmpty())
        QTest::qWait(100);
    QTRY_COMPARE(f.messages->texts, messages);
}

// Creates the application object before the tests run; the event loops behind waitFor and the QTRY
// macros need it.
QTEST_MAIN(TestCloudSync)
#include "tst_cloud_sync.moc"
