/*
 * Drives the cloud sign-in page without a window, talking HTTPS to a fake service on loopback, and
 * checks sign-in, sign-up and password reset by what was sent and what the page then shows. A test
 * fills in fields through setters, runs a request coroutine to its end with QCoro::waitFor, then
 * compares the service's recorded requests with the page's banners, loading flag, dialog state and
 * result. Replies are scripted or delayed per action before the call that triggers them. Requests
 * that must overlap with other input are kept as running tasks and awaited before the test ends.
 */
#include "l10n/app_localizations_de.h"
#include "l10n/app_localizations_en.h"
#include "support/https_test_server.h"
#include "ui/cloud_auth_screen.h"

#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorotask.h>

using kestrim::CloudAuthScreen;
using kestrim::SignInResult;
using testsupport::ScriptedReply;
using ResetDialog = kestrim::CloudAuthScreen::ResetDialog;
using Fields = QList<QPair<QString, QString>>;

// QTest::addColumn and QFETCH carry the reply through Qt's meta-type system. The macro has to
// stand at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(testsupport::ScriptedReply)

namespace {

const QString kAccount = QStringLiteral("user@example.com");
// The spaces around and inside the password show whether the page sends it exactly as typed; a
// trimmed password would no longer equal this one.
const QString kAccountPassword = QStringLiteral(" pass word ");

} // namespace

// Qt Test runs each private slot as a test and a slot ending in _data as the row source of the
// test it is named after. Tests share no state: each one builds its own service and page, again
// for every row.
class TestCloudAuthScreen : public QObject {
    Q_OBJECT

    // The page against the fake cloud service over real HTTPS on loopback.
    struct Fixture {
        // Members are destroyed in reverse order, so the page goes before the client and texts it
        // was built from, and the client before the service it talks to. Keep this order when
        // adding members.
        testsupport::FakeCloudService service;
        kestrim::AppLocalizationsEn english;
        kestrim::AppLocalizationsDe german;
        std::unique_ptr<kestrim::ApiClient> client;
        std::unique_ptr<CloudAuthScreen> screen;

        // Returns false when the service cannot listen, and then client and screen stay null.
        // Callers wrap it in QVERIFY, which leaves the test before either is dereferenced.
        bool start(bool inGerman = false) {
            if (!service.listen())
                return false;
            service.addAccount(kAccount, kAccountPassword);
            client = std::make_unique<kestrim::ApiClient>(service.settings());
            // The casts give both branches of the conditional one type, since the English and
            // German classes do not convert to each other.
            screen = std::make_unique<CloudAuthScreen>(
                *client, inGerman ? static_cast<const kestrim::AppLocalizations&>(german)
                                  : static_cast<const kestrim::AppLocalizations&>(english));
            return true;
        }
        const QList<testsupport::RecordedRequest>& requests() {
            return service.server().requests();
        }
        // An empty list stands for "nothing sent yet", because last() must not be called on an
        // empty list. The comparison with Fields is ordered and complete, so a missing, extra or
        // moved form field fails a test.
        Fields lastFields() {
            return requests().isEmpty() ? Fields{} : requests().last().formFields();
        }
        // Runs the reset flow up to the open reset dialog.
        bool openResetDialog() {
            screen->forgotPassword();
            QCoro::waitFor(screen->requestResetToken());
            return screen->resetDialog() == ResetDialog::Reset;
        }
        // The reset dialog for the account, with the token the service mailed and `password`.
        bool openResetDialogFilledIn(const QString& password) {
            // The address must be set first, because forgotPassword() copies the Login e-mail into
            // the reset flow.
            screen->setLoginEmail(kAccount);
            if (!openResetDialog())
                return false;
            // The token can be read only now, after the awaited reset request has made the service
            // issue one.
            screen->setResetToken(service.issuedToken(kAccount));
            screen->setNewPassword(password);
            return true;
        }
    };

private slots:
    void signInSuccessHandsBackTrimmedEmailAndTypedPassword() {
        Fixture f;
        QVERIFY(f.start());
        QSignalSpy closed(f.screen.get(), &CloudAuthScreen::closed);
        // Blanks on both sides, spaces before and a tab after, must be gone from both the request
        // and the result.
        f.screen->setLoginEmail(QStringLiteral("  ") + kAccount + QStringLiteral("\t"));
        f.screen->setLoginPassword(kAccountPassword);

        QCoro::waitFor(f.screen->signIn());

        QCOMPARE(
            f.lastFields(),
            (Fields{{"action", "login"}, {"email", kAccount}, {"password", kAccountPassword}}));
        // Exactly one closed signal: a second one would tell the page's owner twice that it is
        // done.
        QCOMPARE(closed.count(), 1);
        QVERIFY(!f.screen->isShown());
        // The result pairs the trimmed address with the untrimmed password, the same two values
        // the service accepted.
        QCOMPARE(f.screen->result(),
                 std::optional<SignInResult>(SignInResult{kAccount, kAccountPassword}));
    }

    // Covers both forms with one field missing at a time. An address of blanks counts as empty
    // because it is trimmed before the check, so "   " is treated like "".
    void emptyFieldsSendNothing_data() {
        QTest::addColumn<bool>("signUp");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::newRow("login, no e-mail") << false << ""
                                          << "secret";
        QTest::newRow("login, e-mail of spaces") << false << "   "
                                                 << "secret";
        QTest::newRow("login, no password") << false << kAccount << "";
        QTest::newRow("sign-up, e-mail of spaces") << true << " \t "
                                                   << "secret";
        QTest::newRow("sign-up, no password") << true << kAccount << "";
    }
    void emptyFieldsSendNothing() {
        QFETCH(bool, signUp);
        QFETCH(QString, email);
        QFETCH(QString, password);
        Fixture f;
        QVERIFY(f.start());
        // Created before the call so that a brief change is caught too: a loading flag set and
        // cleared again would count 2, while the flag alone would look unchanged afterwards.
        QSignalSpy loading(f.screen.get(), &CloudAuthScreen::loadingChanged);
        if (signUp) {
            f.screen->setRegisterEmail(email);
            f.screen->setRegisterPassword(password);
            QCoro::waitFor(f.screen->signUp());
        } else {
            f.screen->setLoginEmail(email);
            f.screen->setLoginPassword(password);
            QCoro::waitFor(f.screen->signIn());
        }
        // Not even the capabilities question that precedes a first login may go out, so the fields
        // have to be checked before anything is sent.
        QVERIFY(f.requests().isEmpty());
        QCOMPARE(loading.count(), 0);
        QVERIFY(!f.screen->errorShown());
        QVERIFY(!f.screen->successShown());
        QVERIFY(f.screen->isShown());
    }

    void signInFailureShowsError_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QString>("expected"); // empty: the failure's own description
        const QString generic = QStringLiteral("An error occurred. Please try again.");
        // Only the JSON boolean true means success. The number 1 and the string "true" are both
        // refused, and with no error code to translate the generic text appears.
        QTest::newRow("success as 1") << ScriptedReply::json(R"({"success":1})") << generic;
        QTest::newRow("success as \"true\"")
            << ScriptedReply::json(R"({"success":"true"})") << generic;
        QTest::newRow("invalid_creds")
            << ScriptedReply::json(R"({"success":false,"error":"invalid_creds"})")
            << "Incorrect email address or password.";
        // A code without a translation is shown as it came, so the user sees "maintenance" and not
        // the generic text.
        QTest::newRow("unknown code as received")
            << ScriptedReply::json(R"({"success":false,"error":"maintenance"})") << "maintenance";
        // The error code in the body takes precedence over the HTTP status: a 500 carrying
        // rate_limit gives the same kind of translated message as an ordinary reply.
        QTest::newRow("status 500 with rate_limit")
            << ScriptedReply::json(R"({"error":"rate_limit"})", 500)
            << "Too many requests. Please try again later.";
        // A body that is not JSON has no code to look up. The empty expectation makes the test ask
        // only for some non-empty description, whose wording is not fixed here.
        QTest::newRow("HTML page") << ScriptedReply::badGateway() << QString();
    }
    void signInFailureShowsError() {
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, expected);
        Fixture f;
        QVERIFY(f.start());
        // The scripted reply takes the place of the service's own answer to the next login, so the
        // account's real password plays no part here.
        f.service.overrideNext(QStringLiteral("login"), reply);
        f.screen->setLoginEmail(kAccount);
        f.screen->setLoginPassword(QStringLiteral("typed"));

        QCoro::waitFor(f.screen->signIn());

        QVERIFY(f.screen->isShown());
        QVERIFY(!f.screen->result());
        QVERIFY(f.screen->errorShown());
        if (expected.isEmpty())
            QVERIFY(!f.screen->errorTextOrEmpty().isEmpty());
        else
            QCOMPARE(f.screen->errorTextOrEmpty(), expected);
        QVERIFY(!f.screen->successShown());
        QVERIFY(!f.screen->loading());
        // Both fields keep what was typed, so the user can correct one and try again.
        QCOMPARE(f.screen->loginEmail(), kAccount);
        QCOMPARE(f.screen->loginPassword(), QStringLiteral("typed"));
    }

    // Uses no Fixture because no service may be running. The request has to fail by itself, and
    // the page must turn that into a banner and clear loading instead of letting the failure
    // escape the coroutine.
    void noConnectionShowsDescription() {
        kestrim::CloudSettings settings;
        settings.apiUrl = QUrl(QStringLiteral("https://127.0.0.1:9/api.php")); // nothing listens
        const kestrim::ApiClient client(settings);
        const kestrim::AppLocalizationsEn texts;
        CloudAuthScreen screen(client, texts);
        screen.setRegisterEmail(kAccount);
        screen.setRegisterPassword(QStringLiteral("password1"));

        QCoro::waitFor(screen.signUp());

        QVERIFY(screen.errorShown());
        QVERIFY(!screen.errorTextOrEmpty().isEmpty());
        QVERIFY(!screen.successShown());
        QVERIFY(!screen.loading());
    }

    void signUpShowsTheAnswerAndStays_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("text");
        QTest::newRow("reg_success")
            << ScriptedReply::json(R"({"msg":"reg_success"})") << true
            << "Registration successful. Please check your email to verify your account.";
        // A null error counts as no error, and a msg without a translation is shown as received.
        QTest::newRow("error null, unknown msg")
            << ScriptedReply::json(R"({"error":null,"msg":"welcome"})") << true << "welcome";
        // An empty object is still a success. The banner counts as shown although its text is
        // empty, so successShown cannot be replaced by a test for non-empty text.
        QTest::newRow("neither msg nor error") << ScriptedReply::json("{}") << true << "";
        // When both are present, error wins over msg: the reply also says reg_success, yet only
        // the error banner may appear.
        QTest::newRow("email_exists")
            << ScriptedReply::json(R"({"error":"email_exists","msg":"reg_success"})") << false
            << "This email address is already registered.";
    }
    void signUpShowsTheAnswerAndStays() {
        QFETCH(ScriptedReply, reply);
        QFETCH(bool, success);
        QFETCH(QString, text);
        Fixture f;
        QVERIFY(f.start());
        // A success banner from an earlier sign-up, which the next one clears.
        f.service.overrideNext(QStringLiteral("register"),
                               ScriptedReply::json(R"({"msg":"earlier"})"));
        // Replies scripted for the same action are used up in order: the first signUp() gets
        // "earlier", the second gets the row's reply.
        f.service.overrideNext(QStringLiteral("register"), reply);
        f.screen->selectTab(CloudAuthScreen::SignUpTab);
        f.screen->setRegisterEmail(QStringLiteral(" new@example.com "));
        f.screen->setRegisterPassword(QStringLiteral("new password"));
        QCoro::waitFor(f.screen->signUp());
        QCOMPARE(f.screen->successText(), std::optional<QString>(QStringLiteral("earlier")));

        QCoro::waitFor(f.screen->signUp());

        QCOMPARE(f.lastFields(), (Fields{{"action", "register"},
                                         {"email", "new@example.com"},
                                         {"password", "new password"}}));
        // In the email_exists row this also proves the clearing: had "earlier" survived the second
        // sign-up, successShown would still be true.
        QCOMPARE(f.screen->successShown(), success);
        QCOMPARE(f.screen->errorShown(), !success);
        QCOMPARE(success ? f.screen->successTextOrEmpty() : f.screen->errorTextOrEmpty(), text);
        QVERIFY(f.screen->isShown());
        QVERIFY(!f.screen->result());
        QVERIFY(!f.screen->loading());
        QCOMPARE(f.screen->tabs(), int(CloudAuthScreen::SignUpTab));
        QCOMPARE(f.screen->registerEmail(), QStringLiteral(" new@example.com "));
        QCOMPARE(f.screen->registerPassword(), QStringLiteral("new password"));
    }

    void bannersAndLoadingThroughARequest() {
        Fixture f;
        QVERIFY(f.start());
        f.screen->setLoginEmail(kAccount);
        f.screen->setLoginPassword(QStringLiteral("wrong"));
        QCoro::waitFor(f.screen->signIn());
        QVERIFY(f.screen->errorShown());

        // While the request runs: loading set, the old error cleared, further starts ignored.
        f.service.delayNext(QStringLiteral("login"), 200);
        // The coroutine runs up to its first suspension before the call returns, so loading and
        // the cleared banner can be checked without running the event loop.
        auto running = f.screen->signIn();
        QVERIFY(f.screen->loading());
        QVERIFY(!f.screen->errorShown());
        // This call has to finish without sending anything, as must forgotPassword() below, which
        // would otherwise move resetDialog to TokenRequest.
        QCoro::waitFor(f.screen->signIn());
        f.screen->forgotPassword();
        QCOMPARE(f.screen->resetDialog(), ResetDialog::None);
        // (The page asked the service once which protocols it speaks, before the first login.)
        QVERIFY(f.service.server().waitForRequests(3));
        QCoro::waitFor(std::move(running));
        // The three are the capabilities question, the first login and the delayed login. A
        // repeated start that was not ignored would make a fourth.
        QCOMPARE(f.requests().size(), 3);
        QCOMPARE(f.requests().first().action(), QStringLiteral("capabilities"));
        QVERIFY(!f.screen->loading());
        QVERIFY(f.screen->errorShown());

        // A tap on the tab already shown clears both banners and keeps the tab.
        f.screen->selectTab(CloudAuthScreen::LoginTab);
        QVERIFY(!f.screen->errorShown());
        QVERIFY(!f.screen->successShown());
        QCOMPARE(f.screen->tabs(), int(CloudAuthScreen::LoginTab));
    }

    void backArrowDuringRequestGivesNoResult() {
        Fixture f;
        QVERIFY(f.start());
        QSignalSpy closed(f.screen.get(), &CloudAuthScreen::closed);
        f.service.delayNext(QStringLiteral("login"), 200);
        f.screen->setLoginEmail(kAccount);
        f.screen->setLoginPassword(kAccountPassword);
        auto running = f.screen->signIn();
        // One recorded request shows that the sign-in is under way. It may be the capabilities
        // question, which goes out before a first login.
        QVERIFY(f.service.server().waitForRequests(1));

        f.screen->close();
        QCOMPARE(closed.count(), 1);
        // Created after close(), so it counts only what the late reply changes. Clearing an old
        // error when the sign-in started is left out.
        QSignalSpy errors(f.screen.get(), &CloudAuthScreen::errorTextChanged);
        QCoro::waitFor(std::move(running));

        QCOMPARE(closed.count(), 1);
        // The credentials are right, so without the close this sign-in would have given a result.
        // Closing must win over a successful reply.
        QVERIFY(!f.screen->result());
        QCOMPARE(errors.count(), 0);
    }

    void tokenRequestDialogStartsWithTrimmedLoginEmail() {
        Fixture f;
        QVERIFY(f.start());
        QSignalSpy opened(f.screen.get(), &CloudAuthScreen::tokenRequestDialogRequested);
        f.screen->setLoginEmail(QStringLiteral("  a@example.com "));
        f.screen->forgotPassword();
        QCOMPARE(opened.count(), 1);
        QCOMPARE(f.screen->resetDialog(), ResetDialog::TokenRequest);
        QCOMPARE(f.screen->resetEmail(), QStringLiteral("a@example.com"));

        // Cancel (or any other way of closing) ends the flow with nothing sent or changed.
        f.screen->requestDialogAnswer(false);
        // Answering false must leave the page as it was before the flow, ready for other requests.
        QCOMPARE(f.screen->resetDialog(), ResetDialog::None);
        QVERIFY(!f.screen->loading());
        QVERIFY(f.requests().isEmpty());
    }

    void sendTokenFollowsAnyReply() {
        Fixture f;
        QVERIFY(f.start());
        QSignalSpy resetOpened(f.screen.get(), &CloudAuthScreen::resetDialogRequested);
        f.screen->forgotPassword(); // empty Login e-mail: the service answers email_not_found
        QCOMPARE(f.screen->resetEmail(), QString());

        // The answer starts the request but hands back no task to await, so QTRY_COMPARE runs the
        // event loop until the reset dialog is asked for.
        f.screen->requestDialogAnswer(true);
        QVERIFY(f.screen->loading());
        QTRY_COMPARE(resetOpened.count(), 1);

        // The empty address is sent as it is, unlike in sign-in, where an empty field stops the
        // request. The password field goes along empty.
        QCOMPARE(f.lastFields(),
                 (Fields{{"action", "reset_request"}, {"email", ""}, {"password", ""}}));
        QCOMPARE(f.screen->resetDialog(), ResetDialog::Reset);
        QVERIFY(!f.screen->errorShown());
        // Loading stays set for as long as the reset dialog is open, not just during the request;
        // resetDialogClosed() is what clears it here.
        QVERIFY(f.screen->loading());

        f.screen->resetDialogClosed();
        QCOMPARE(f.screen->resetDialog(), ResetDialog::None);
        QVERIFY(!f.screen->loading());
    }

    void failedTokenRequestEndsTheFlow() {
        Fixture f;
        QVERIFY(f.start());
        QSignalSpy resetOpened(f.screen.get(), &CloudAuthScreen::resetDialogRequested);
        // A reply that cannot be read counts as a failed request. That ends the flow, whereas a
        // readable email_not_found leads on to the reset dialog.
        f.service.overrideNext(QStringLiteral("reset_request"), ScriptedReply::badGateway());
        f.screen->setLoginEmail(kAccount);
        f.screen->forgotPassword();
        QCoro::waitFor(f.screen->requestResetToken());

        QCOMPARE(resetOpened.count(), 0);
        QCOMPARE(f.screen->resetDialog(), ResetDialog::None);
        QVERIFY(f.screen->errorShown());
        QVERIFY(!f.screen->errorTextOrEmpty().isEmpty());
        QVERIFY(!f.screen->loading());
    }

    // The rows combine the token's validity with a scripted HTML reply. In the last row the token
    // is right, so only the unreadable reply can cause the failure; its empty banner means the
    // wording is not checked.
    void resetOutcome_data() {
        QTest::addColumn<bool>("inGerman");
        QTest::addColumn<bool>("rightToken");
        QTest::addColumn<bool>("htmlReply");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("banner");
        QTest::newRow("success") << false << true << false << true
                                 << "Password reset successfully. You can now log in.";
        QTest::newRow("success, German")
            << true << true << false << true
            << QStringLiteral(
                   "Passwort erfolgreich zurückgesetzt. Sie können sich jetzt anmelden.");
        QTest::newRow("invalid_token")
            << false << false << false << false << "Invalid or expired reset token.";
        QTest::newRow("request failed") << false << true << true << false << QString();
    }
    void resetOutcome() {
        QFETCH(bool, inGerman);
        QFETCH(bool, rightToken);
        QFETCH(bool, htmlReply);
        QFETCH(bool, succeeds);
        QFETCH(QString, banner);
        Fixture f;
        QVERIFY(f.start(inGerman));
        // The leading space and the password "old" tell the outcomes apart: success replaces both
        // fields, while failure must leave them exactly like this.
        f.screen->setLoginEmail(QStringLiteral(" ") + kAccount);
        f.screen->setLoginPassword(QStringLiteral("old"));
        QVERIFY(f.openResetDialog());
        // Moves away from the Login tab so that the return to it after a success can be seen, and
        // its absence after a failure.
        f.screen->selectTab(CloudAuthScreen::SignUpTab);

        const QString token = rightToken ? f.service.issuedToken(kAccount) : QStringLiteral("0");
        const QString newPassword = QStringLiteral("  new secret ");
        // The token is trimmed, since text copied from a mail easily brings blanks or a line
        // break. The new password keeps its blanks, as the recorded fields below confirm.
        f.screen->setResetToken(QStringLiteral(" ") + token + QStringLiteral("\n"));
        f.screen->setNewPassword(newPassword);
        if (htmlReply)
            f.service.overrideNext(QStringLiteral("reset_password"), ScriptedReply::badGateway());

        QSignalSpy closeRequested(f.screen.get(), &CloudAuthScreen::resetDialogCloseRequested);
        // What the page shows at the moment `loading` clears.
        std::optional<QString> successAtEnd, emailAtEnd;
        int tabAtEnd = -1;
        // Takes a snapshot inside the signal, because checks after the await could not tell
        // whether the banner, address and tab were set before loading cleared or after.
        connect(f.screen.get(), &CloudAuthScreen::loadingChanged, this, [&] {
            if (!f.screen->loading()) {
                successAtEnd = f.screen->successText();
                emailAtEnd = f.screen->loginEmail();
                tabAtEnd = f.screen->tabs();
            }
        });
        QCoro::waitFor(f.screen->submitReset());

        QCOMPARE(f.lastFields(), (Fields{{"action", "reset_password"},
                                         {"email", kAccount},
                                         {"password", newPassword},
                                         {"token", token}}));
        // The page asks for the dialog to be closed after success and failure alike, so the banner
        // is never left behind an open dialog.
        QCOMPARE(closeRequested.count(), 1);
        QCOMPARE(f.screen->resetDialog(), ResetDialog::None);
        QVERIFY(!f.screen->loading());
        QVERIFY(f.screen->isShown());
        QVERIFY(!f.screen->result());
        if (succeeds) {
            QCOMPARE(f.screen->successText(), std::optional<QString>(banner));
            QVERIFY(!f.screen->errorShown());
            QCOMPARE(f.screen->loginEmail(), kAccount);
            QCOMPARE(f.screen->loginPassword(), newPassword);
            QCOMPARE(f.screen->tabs(), int(CloudAuthScreen::LoginTab));
            // The new password is filled in for the user, so the field must be masked again.
            QVERIFY(f.screen->hideLoginPassword());
            QCOMPARE(successAtEnd, std::optional<QString>(banner));
            QCOMPARE(emailAtEnd, std::optional<QString>(kAccount));
            QCOMPARE(tabAtEnd, int(CloudAuthScreen::LoginTab));
        } else {
            QVERIFY(!f.screen->successShown());
            QVERIFY(f.screen->errorShown());
            if (!banner.isEmpty())
                QCOMPARE(f.screen->errorTextOrEmpty(), banner);
            QCOMPARE(f.screen->loginEmail(), QStringLiteral(" ") + kAccount);
            QCOMPARE(f.screen->loginPassword(), QStringLiteral("old"));
            QCOMPARE(f.screen->tabs(), int(CloudAuthScreen::SignUpTab));
        }
    }

    void lateResetReplyAfterCancelIsDropped() {
        Fixture f;
        QVERIFY(f.start());
        QVERIFY(f.openResetDialogFilledIn(QStringLiteral("new secret")));
        f.service.delayNext(QStringLiteral("reset_password"), 200);
        auto running = f.screen->submitReset();
        // Opening the dialog already recorded a reset_request, so waiting for 1 would return at
        // once. The second request shows that the confirmation is on its way before the dialog
        // closes.
        QVERIFY(f.service.server().waitForRequests(2));

        f.screen->resetDialogClosed();
        // Closing the dialog clears loading at once, without waiting for the outstanding reply.
        QVERIFY(!f.screen->loading());
        QCoro::waitFor(std::move(running));

        // The service did reset the password, but the page shows nothing of it.
        QCOMPARE(f.service.accounts().value(kAccount).password, QStringLiteral("new secret"));
        QVERIFY(!f.screen->successShown());
        QVERIFY(!f.screen->errorShown());
        // The helper filled in only the Login e-mail, so a password here could come only from the
        // dropped reply.
        QCOMPARE(f.screen->loginPassword(), QString());
        QVERIFY(!f.screen->loading());
    }

    void firstResetReplyWins() {
        Fixture f;
        QVERIFY(f.start());
        QVERIFY(f.openResetDialogFilledIn(QStringLiteral("new secret")));
        // The first Confirm resets the password but is answered late; the second finds the token
        // used up and is answered at once.
        f.service.delayNext(QStringLiteral("reset_password"), 800);
        auto first = f.screen->submitReset();
        QVERIFY(f.service.server().waitForRequests(2));
        // Unlike signIn(), submitReset() is not blocked by a request in progress: loading is set
        // throughout the dialog, so it cannot serve as the guard here.
        QCoro::waitFor(f.screen->submitReset());

        QCOMPARE(f.screen->resetDialog(), ResetDialog::None);
        QCOMPARE(f.screen->errorTextOrEmpty(), QStringLiteral("Invalid or expired reset token."));
        QVERIFY(!f.screen->loading());
        // The first reply reports success but arrives after the flow has ended, so it may neither
        // show a banner nor fill in the password.
        QCoro::waitFor(std::move(first));
        QVERIFY(!f.screen->successShown());
        QCOMPARE(f.screen->loginPassword(), QString());
    }

    void secondResetKeepsEarlierSuccessText() {
        Fixture f;
        QVERIFY(f.start());
        QVERIFY(f.openResetDialogFilledIn(QStringLiteral("new secret")));
        QCoro::waitFor(f.screen->submitReset());
        const auto success = f.screen->successText();
        // Without this check the later comparisons would also pass if no success text had ever
        // been set, as two empty optionals are equal.
        QVERIFY(success);

        QVERIFY(f.openResetDialog());
        QCOMPARE(f.screen->successText(), success);
        // Reopening the dialog makes the service issue a fresh token; a wrong one is entered so
        // that this reset fails next to the earlier success.
        f.screen->setResetToken(QStringLiteral("wrong"));
        QCoro::waitFor(f.screen->submitReset());
        QCOMPARE(f.screen->successText(), success);
        QVERIFY(f.screen->errorShown());

        // A failed sign-in from there keeps the success text too, below its error.
        f.screen->setLoginPassword(QStringLiteral("wrong"));
        // The address is still the account's, so only the password is wrong. Signing in clears an
        // old error but not the success text, whereas signUp() clears that as well.
        QCoro::waitFor(f.screen->signIn());
        QCOMPARE(f.screen->successText(), success);
        QCOMPARE(f.screen->errorTextOrEmpty(),
                 QStringLiteral("Incorrect email address or password."));
        QVERIFY(f.screen->isShown());
    }
};

// A guiless main starts only a QCoreApplication, so these tests need no display. The moc file is
// included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCloudAuthScreen)
#include "tst_cloud_auth_screen.moc"
