// Renders one screen of the app into a PNG, offline and with a made-up vault:
//   make_screenshots --theme light|dark --lang en|de --state STATE --out F.png
// STATE: empty, list, dialog, delete, unavailable, unsaved, gate-spinner, gate-locked-error, or one
// of the cloud screens: cloud-auth-login-error, cloud-auth-signup-success, cloud-reset-request,
// cloud-reset-token, cloud-menu, cloud-menu-unreadable, cloud-menu-problem (a failed sync),
// cloud-removal (a sync asking before it removes entries), cloud-change-password-error,
// cloud-end-to-end-offer (asked after a sign-in to an account of the old protocol). The
// cloud screens talk to a made-up
// cloud service on loopback (HTTPS with a test CA) inside the tool.
// Run it on a real display or under Xvfb (the offscreen platform leaves out some backgrounds).

#include "cloud/api_client.h"
#include "cloud/vault_cipher.h"
#include "docs/screenshots/app_harness.h"
#include "docs/screenshots/sample_vault.h"
#include "platform/user_verification.h"
#include "support/https_test_server.h"
#include "transfer/backup.h"
#include "transfer/qr.h"
#include "ui/backup_controller.h"
#include "ui/biometric_wrapper.h"
#include "ui/change_password_dialog.h"
#include "ui/cloud_auth_screen.h"
#include "ui/entry_dialog.h"
#include "ui/home_screen.h"
#include "ui/import_controller.h"
#include "ui/message_queue.h"
#include "ui/qr_reveal_controller.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <coroutine>
#include <cstdio>
#include <functional>
#include <optional>

// Starts the app inside a harness with made-up data, drives it into the one state named on the
// command line, and saves a picture of its window. main() checks the arguments, fills the harness
// options and then starts one of three polls: for the cloud states, for the import and export
// states, or for the rest. Each poll calls a step function from the event loop; a step returns
// false while the screen is not ready and true once it has called grabAndQuit or timedOut. Steps
// never block, so progress between calls is kept in locals of main() that the lambdas capture by
// reference. The event loop therefore has to run in the scope that owns those locals, and its end
// leads to returning exitCode.
Q_IMPORT_QML_PLUGIN(Kestrim_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrim_UiPlugin)
Q_IMPORT_QML_PLUGIN(Kestrim_ShotsPlugin)

namespace {

// The entries the dialog and the delete confirmation are shown for (see sample_vault.cpp).
constexpr int kDialogEntry = 3; // 8 digits, SHA256: every choice differs from the defaults
// Position in the sample vault, counted from 0 like kDialogEntry, of the card that is swiped open.
constexpr int kDeleteEntry = 2;

// The made-up cloud account. The service knows it; the signed-in states start with it stored.
const QString kAccountEmail = QStringLiteral("alex.morgan@example.com");
// Serves both as the sign-in password and as the one the stored vault copy is encrypted under, so
// a device signed in with it can also read that copy.
const QString kAccountPassword = QStringLiteral("correct horse battery");

// Being in this list makes main() start the loopback service and use the cloud poll. The states
// that begin signed in are listed a second time in signedInState; a name added only here counts as
// signed out and, without a branch of its own, takes the path of the password reset.
const QStringList kCloudStates = {
    QStringLiteral("cloud-auth-login-error"),
    QStringLiteral("cloud-auth-signup-success"),
    QStringLiteral("cloud-reset-request"),
    QStringLiteral("cloud-reset-token"),
    QStringLiteral("cloud-menu"),
    QStringLiteral("cloud-menu-unreadable"),
    QStringLiteral("cloud-menu-problem"),
    QStringLiteral("cloud-end-to-end-offer"),
    QStringLiteral("cloud-removal"),
    QStringLiteral("cloud-change-password-error"),
};

// The unlock gate's two pictures: a probe that never answers keeps the spinner up; a probe that
// fails shows the locked page with the service's error text.
class GateVerification : public kestrim::UserVerification {
public:
    // `answers` is true for the locked page and false for the spinner. Even when it is true, the
    // answer given is a failure.
    explicit GateVerification(bool answers)
        : m_answers(answers) {}

    // The reply to this probe is what tells the two pictures apart. Without an answer the
    // coroutine stays suspended at the co_await and whoever awaits it goes on waiting; with one it
    // ends at once with the error text.
    QCoro::Task<kestrim::VerificationReply<bool>> isDeviceSupported() override {
        if (!m_answers)
            co_await Never{};
        co_return kestrim::VerificationReply<bool>::failure(
            QStringLiteral("Action io.kestrim.auth.unlock is not registered"));
    }
    QCoro::Task<kestrim::VerificationReply<bool>> canCheckBiometrics() override {
        co_return kestrim::VerificationReply<bool>::success(true);
    }
    QCoro::Task<kestrim::VerificationReply<QList<kestrim::BiometricKind>>>
    enrolledBiometrics() override {
        co_return kestrim::VerificationReply<QList<kestrim::BiometricKind>>::success({});
    }
    // The request itself succeeds, but its outcome is NotVerified, so no call to this object can
    // ever report a verified user.
    QCoro::Task<kestrim::VerificationReply<kestrim::VerificationOutcome>>
    verifyUser(kestrim::VerificationRequest) override {
        co_return kestrim::VerificationReply<kestrim::VerificationOutcome>::success(
            kestrim::VerificationOutcome::NotVerified);
    }

private:
    // An awaitable that suspends for good: await_ready says there is no result yet, and
    // await_suspend drops the coroutine handle, so nothing is left that could resume the caller.
    // The event loop keeps running meanwhile, which is what lets the spinner be drawn and grabbed.
    struct Never {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<>) const noexcept {}
        void await_resume() const noexcept {}
    };
    // False leaves isDeviceSupported() pending; true makes it reply with the failure.
    bool m_answers;
};

// Prints the reason and gives back 2, so main() can write `return fail(...)`. Code 2 stands for a
// run that stopped before the harness was built; failures after that end with 1.
int fail(const char* message) {
    std::fprintf(stderr, "make_screenshots: %s\n", message);
    return 2;
}

// The list's card for a vault position, once it has been built.
QQuickItem* findCard(QQuickItem* home, int index) {
    // Null is an ordinary result here: the list or the card may not exist yet, and the callers
    // then return false and look again on the next tick.
    auto* list = home->findChild<QQuickItem*>(QStringLiteral("vaultList"));
    if (!list)
        return nullptr;
    // Delegates are children of the list's content item in the item tree only.
    auto* content = list->property("contentItem").value<QQuickItem*>();
    const auto items = content ? content->childItems() : QList<QQuickItem*>();
    // The content item can have children that are not cards, so the type is checked before the
    // index. The position comes from the delegate's own `index` property, because the order of
    // child items need not follow the order of the model.
    for (QQuickItem* item : items) {
        if (item->inherits("QQuickSwipeDelegate") && item->property("index").toInt() == index)
            return item;
    }
    return nullptr;
}

// Evaluates a JavaScript expression with `scope` as `this` in its own QML context.
bool evaluate(QObject* scope, const QString& expression) {
    // The item's own context brings along the ids and imports of its QML file, so a name such as
    // SwipeDelegate in the expression can be resolved.
    QQmlExpression script(qmlContext(scope), scope, expression);
    script.evaluate();
    if (script.hasError()) {
        std::fprintf(stderr, "make_screenshots: %s\n", qPrintable(script.error().toString()));
        return false;
    }
    return true;
}

// Repeats `step` every 20 ms until it returns true or `timeoutMs` has passed.
void poll(std::function<bool()> step, int timeoutMs, std::function<void()> onTimeout) {
    // The timer owns the whole wait. The lambda holds copies of `step`, `onTimeout` and the
    // counter, and they go away together with the timer, so poll() can return at once while the
    // waiting continues in the event loop. Whatever the passed functions capture by reference has
    // to live until then.
    auto* timer = new QTimer(qApp);
    // Shared, because the lambda's own captures are const; the pointer stays the same while the
    // number behind it grows.
    auto waited = std::make_shared<int>(0);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        *waited += 20;
        // The step is tried before the limit is checked, so success on the last tick still counts.
        // The limit counts ticks and not clock time: 5000 ms means 250 calls of 20 ms each, and
        // slow steps stretch it.
        if (step()) {
            // The timer is inside its own signal here, so it must not be deleted on the spot;
            // deleteLater waits until control is back in the event loop.
            timer->deleteLater();
        } else if (*waited >= timeoutMs) {
            timer->deleteLater();
            onTimeout();
        }
    });
    timer->start();
}

} // namespace

// Bringing accounts in and taking them out: the add sheet with its import and export actions
// (also with Advanced open, taller than a small window: it scrolls), the
// preview of a file of links (one already in the vault, two that cannot be imported), the
// password of an encrypted backup after a wrong one, the entry dialog filled from a QR code found
// on the screen; the backup password after a mismatch, the warning before a plain export, and one
// account shown as a QR code.
const QStringList kImportStates = {
    QStringLiteral("import-add"),     QStringLiteral("import-add-advanced"),
    QStringLiteral("import-preview"), QStringLiteral("import-password"),
    QStringLiteral("import-scan"),    QStringLiteral("export-backup"),
    QStringLiteral("export-warning"), QStringLiteral("export-qr"),
};

// The text of the file for the preview, one link per line. The GitHub link takes its secret from
// the first entry of the sample vault, so that it matches an account that is already there. `arg`
// replaces only the lowest-numbered marker, which is %1; the %40 sequences, which look like
// markers too, are left alone by this single call. A second `arg` would overwrite them.
QString importLinks() {
    const auto vault =
        kestrim::readVaultDocument(kestrim::shots::sampleVaultDocument().toStdString());
    const QString github = QString::fromStdString(kestrim::memberText(vault->at(0), "secret"));
    return QStringLiteral("otpauth://totp/GitHub:jane.doe%40example.com?secret=%1&issuer=GitHub\n"
                          "otpauth://totp/"
                          "Dropbox:jane.doe%40example.com?secret=JBFHX9CSUMMI2IFV&issuer=Dropbox\n"
                          "otpauth://totp/Mastodon:%40jane%40example.social?secret=GEZDGNBVGY3TQOJQ"
                          "&issuer=Mastodon&digits=8\n"
                          "otpauth://totp/Microsoft:jane.doe%40example.org?secret=KRSXG5CTMVRXEZLU"
                          "&issuer=Microsoft\n"
                          "otpauth://hotp/Sparkasse:jdoe?secret=MFRGGZDFMZTWQ2LK&counter=3\n"
                          "otpauth://steam/Steam:janedoe?secret=ONSWG4TFOQ\n")
        .arg(github);
}

// A window beside the app's showing the QR code a website would show.
class QrWindow : public QRasterWindow {
public:
    // Draws the code once into m_picture, and painting then only copies it. A QR code needs an
    // empty border of 4 modules on each side to be readable, hence size + 8 and the offset of 4.
    // With 6 pixels per module, a code of 21 modules gives a picture of (21 + 8) * 6 = 174 pixels
    // a side, and its first module starts at pixel 24.
    explicit QrWindow(const QString& text) {
        const auto code = kestrim::transfer::encodeQr(text.toStdString());
        constexpr int scale = 6;
        m_picture =
            QImage((code->size + 8) * scale, (code->size + 8) * scale, QImage::Format_RGB32);
        m_picture.fill(Qt::white);
        QPainter painter(&m_picture);
        for (int y = 0; y < code->size; ++y)
            for (int x = 0; x < code->size; ++x)
                if (code->dark(x, y))
                    painter.fillRect((x + 4) * scale, (y + 4) * scale, scale, scale, Qt::black);
        resize(m_picture.size());
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, m_picture); }

private:
    QImage m_picture;
};

// Returns 0 once the picture is written, 2 when the arguments are wrong or the cloud service does
// not start, and 1 when loading fails, the state is not reached or the file cannot be saved.
int main(int argc, char* argv[]) {
    QGuiApplication::setOrganizationName(QStringLiteral("Kestrim"));
    // QSettings and QStandardPaths build their default locations from this name, so it is kept
    // apart from the display name, which is the one meant for people to see.
    QGuiApplication::setApplicationName(QStringLiteral("Kestrim Auth Screenshots"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestrim Auth"));
    QGuiApplication application(argc, argv);
    // The style has to be chosen before any QML that imports Qt Quick Controls is loaded; later
    // calls have no effect.
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders one screen of the app into a PNG."));
    parser.addHelpOption();
    const QCommandLineOption themeOption(QStringLiteral("theme"), QStringLiteral("light or dark"),
                                         QStringLiteral("theme"), QStringLiteral("dark"));
    const QCommandLineOption langOption(QStringLiteral("lang"), QStringLiteral("en or de"),
                                        QStringLiteral("lang"), QStringLiteral("en"));
    const QCommandLineOption stateOption(
        QStringLiteral("state"),
        QStringLiteral("empty, list, dialog, delete, gate-spinner, "
                       "gate-locked-error, a cloud-* or an import-* state"),
        QStringLiteral("state"), QStringLiteral("list"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("PNG file to write"),
                                       QStringLiteral("file"));
    const QCommandLineOption settleOption(
        QStringLiteral("settle-ms"),
        QStringLiteral("How long to let logos load and animations end before the grab"),
        QStringLiteral("ms"), QStringLiteral("1500"));
    parser.addOptions({themeOption, langOption, stateOption, outOption, settleOption});
    // Ends the program by itself for --help and for unknown options, so the checks below see only
    // a command line that could be parsed.
    parser.process(application);

    const QString theme = parser.value(themeOption);
    const QString language = parser.value(langOption);
    const QString state = parser.value(stateOption);
    const QString out = parser.value(outOption);
    // Text that is not a number becomes 0, and the grab then follows on the next turn of the event
    // loop.
    const int settleMs = parser.value(settleOption).toInt();
    if (theme != u"light" && theme != u"dark")
        return fail("--theme must be light or dark");
    if (language != u"en" && language != u"de")
        return fail("--lang must be en or de");
    const bool gateState = state == u"gate-spinner" || state == u"gate-locked-error";
    const bool cloudState = kCloudStates.contains(state);
    const bool importState = kImportStates.contains(state);
    const bool unreadableCloud = state == u"cloud-menu-unreadable";
    const bool problemState = state == u"cloud-menu-problem";
    const bool removalState = state == u"cloud-removal";
    const bool offerState = state == u"cloud-end-to-end-offer";
    // These states start with the account already stored on the device. The other four cloud
    // states (login error, sign-up, reset request and reset token) start signed out and go through
    // the sign-in screen.
    const bool signedInState = state == u"cloud-menu" || unreadableCloud || problemState ||
                               removalState || offerState ||
                               state == u"cloud-change-password-error";
    // States outside the two lists are named here, in the message below and again in the last
    // poll, so a new one needs all three. An unknown name is refused here and does not have to
    // wait for a timeout.
    if (state != u"empty" && state != u"list" && state != u"dialog" && state != u"delete" &&
        state != u"unavailable" && state != u"unsaved" && !gateState && !cloudState && !importState)
        return fail(qPrintable(QStringLiteral("--state must be empty, list, dialog, delete, "
                                              "unavailable, unsaved, "
                                              "gate-spinner, gate-locked-error or one of ") +
                               (kCloudStates + kImportStates).join(QStringLiteral(", "))));
    if (out.isEmpty())
        return fail("--out FILE.png is required");

    // Everything the app is to find at its start has to be in these options before the harness is
    // constructed from them.
    kestrim::shots::AppHarness::Options options;
    options.dark = theme == u"dark";
    options.language = language;
    options.fixedTimeMs = kestrim::shots::kSampleTimeMs;
    if (state != u"empty")
        options.vaultDocument = kestrim::shots::sampleVaultDocument();
    // The options keep only a pointer to this object. It is declared before the harness and so is
    // destroyed after it; the same order matters for the service and the client below.
    GateVerification gateVerification(state == u"gate-locked-error");
    if (gateState)
        options.verification = &gateVerification;

    // The cloud: a service on loopback that knows the account; signed in, it already holds the
    // sample vault, so the start-up download changes nothing on the screen.
    std::optional<testsupport::FakeCloudService> service;
    // Declared after the service and before the harness, so that on the way out the harness goes
    // first, then the client, then the service it talks to.
    std::optional<kestrim::ApiClient> api;
    if (cloudState) {
        service.emplace();
        if (!service->listen())
            return fail("could not start the loopback cloud service");
        // Known to the service in the signed-out states as well: the login error needs an account
        // whose password can be wrong, and the reset needs one to issue a token for.
        service->addAccount(kAccountEmail, kAccountPassword);
        if (signedInState) {
            // For the unreadable state, a copy sealed under a password this device does not have.
            const kestrim::EncryptedVault sealed = kestrim::encryptVault(
                unreadableCloud ? QStringLiteral("another device's password") : kAccountPassword,
                kestrim::shots::sampleVaultDocument().toStdString());
            // A reference, so that the changes land in the service's own record. The vault and its
            // iv come from one encryption and are replaced together, because the text can only be
            // decrypted with the iv it was made with.
            auto& account = service->accounts()[kAccountEmail];
            account.vault = QString::fromLatin1(sealed.vault);
            account.iv = QString::fromLatin1(sealed.iv);
            options.cloudEmail = kAccountEmail;
            // This is the right password even in the unreadable state: the sign-in works there,
            // and only the decryption of the downloaded vault fails.
            options.cloudPassword = kAccountPassword;
        }
        if (problemState) {
            // The start-up sync meets a proxy's error page.
            testsupport::ScriptedReply html;
            html.status = 502;
            html.contentType = "text/html";
            html.body = "<html>Bad Gateway</html>";
            // Has to be set up before harness.load() below, since the fetch that should meet this
            // reply is the one made at start-up.
            service->overrideNext(QStringLiteral("fetch"), html);
        }
        api.emplace(service->settings());
        options.api = &*api;
    }
    kestrim::shots::AppHarness harness(options);
    // Locked before the load, so that already the first read of the vault fails. The unsaved state
    // locks the same store much later, when the vault has been read.
    if (state == u"unavailable")
        harness.store().setLocked(true); // a keyring that stays locked: "not found"
    if (!harness.load())
        return 1;

    QQuickWindow* window = harness.window();
    // Set by the lambdas while the event loop runs and returned by main() afterwards.
    int exitCode = 0;
    // Keeps the step from storing the new entry again on each tick while it waits for the failed
    // write to show.
    bool entryAdded = false; // (the unsaved state)

    // Only schedules the grab and returns at once. The caller then returns true, which stops the
    // poll; without that, the next tick would schedule another grab. The delay leaves time for
    // animations to finish and logos to load, and because the timer is tied to the window, it does
    // not fire once the window is gone.
    const auto grabAndQuit = [&] {
        QTimer::singleShot(settleMs, window, [&] {
            const QImage image = window->grabWindow();
            // The format is given by name, so the file is a PNG whatever its suffix.
            if (image.isNull() || !image.save(out, "PNG")) {
                std::fprintf(stderr, "make_screenshots: could not write %s\n", qPrintable(out));
                exitCode = 1;
            }
            QCoreApplication::exit(); // (quit() would ask the window, which may refuse)
        });
    };
    // Also called straight from steps when something cannot be set up. Those steps return true
    // afterwards, so the poll ends without reporting the same failure a second time.
    const auto timedOut = [&] {
        std::fprintf(stderr, "make_screenshots: the screen did not reach the state '%s'\n",
                     qPrintable(state));
        exitCode = 1;
        QCoreApplication::exit(); // (quit() would ask the window, which may refuse)
    };

    if (cloudState) {
        // Each step waits for what the previous one started; the last one grabs.
        QPointer<kestrim::CloudAuthScreen> screen;
        // 0 waits for the first card, 1 for the sign-in screen, 2 for the answer to what was
        // submitted there, 3 for the second reset dialog, and 5 for the removal question. Only the
        // reset token state gets to 3, and only the removal state to 5.
        int stage = 0;
        // True once the service has recorded a fetch. Before the first download a quiet screen
        // proves nothing, since the sync may simply not have started.
        const auto fetched = [&] {
            for (const auto& request : service->server().requests()) {
                if (request.action() == u"fetch")
                    return true;
            }
            return false;
        };
        poll(
            [&] {
                QQuickItem* home = harness.homeScreenItem();
                kestrim::HomeScreen* controller = harness.homeScreen();
                if (!controller || controller->vaultEmpty())
                    return false;
                if (stage == 5) { // the removal question is open
                    if (controller->pendingRemoval() == 0)
                        return false;
                    grabAndQuit();
                    return true;
                }
                // Stage 0 waits for a card that has been laid out, with a height above 0, and not
                // merely created. Each branch below either ends the poll or moves on to another
                // stage, so it acts only once.
                if (stage == 0) {
                    QQuickItem* card = findCard(home, 0);
                    if (!card || card->height() <= 0)
                        return false;
                    // This state is also a signed-in one, so it has to be handled before the
                    // general branch, which waits for a sync without trouble. Here the problem
                    // must be there and no cloud task may still be running.
                    if (problemState) {
                        if (controller->cloudProblem().isEmpty() || controller->cloudTasks() > 0)
                            return false;
                        controller->cloudButtonClicked();
                        grabAndQuit();
                        return true;
                    }
                    // For the unreadable state the last condition waits until the vault is
                    // reported as unreadable, and for the others it requires that it is not. The
                    // upload and message checks keep a passing notice out of the picture.
                    if (signedInState) {
                        // The start-up download has run and nothing is being sent or said.
                        if (!controller->signedIn() || !fetched() || controller->uploadInFlight() ||
                            controller->messages()->shown() ||
                            controller->cloudVaultUnreadable() != unreadableCloud)
                            return false;
                        if (state == u"cloud-menu" || unreadableCloud) {
                            controller->cloudButtonClicked();
                            grabAndQuit();
                            return true;
                        }
                        if (offerState) {
                            // What a sign-in to an account of the old protocol asks, on a
                            // service that offers end-to-end.
                            emit controller->endToEndOfferRequested();
                            grabAndQuit();
                            return true;
                        }
                        if (removalState) {
                            // Another device kept only the first two entries.
                            auto entries = controller->vault().entries();
                            // `entries` is a copy, so the vault on this device keeps all its
                            // entries. Only the service's copy shrinks, and the difference is what
                            // the forced sync asks about. It is encrypted under the account
                            // password so that this device can read it.
                            entries.resize(2);
                            const kestrim::EncryptedVault sealed = kestrim::encryptVault(
                                kAccountPassword,
                                kestrim::writeVaultDocument(kestrim::Vault(entries)));
                            auto& account = service->accounts()[kAccountEmail];
                            account.vault = QString::fromLatin1(sealed.vault);
                            account.iv = QString::fromLatin1(sealed.iv);
                            controller->forceSync();
                            // The sync runs in the background; the check for stage 5 at the top of
                            // the step waits for its result.
                            stage = 5;
                            return false;
                        }
                        // A too-short new password, typed twice, and Confirm.
                        controller->startChangePassword();
                        kestrim::ChangePasswordDialog* dialog = controller->changePasswordDialog();
                        dialog->setFields(QStringLiteral("hunter2"), QStringLiteral("hunter2"));
                        // The attempt is meant to be refused: confirm() has to return false and
                        // leave an error text. If it goes through or stays silent, the picture
                        // would not show the error, so the run ends as failed.
                        if (dialog->confirm() || dialog->errorText().isEmpty()) {
                            timedOut();
                            return true;
                        }
                        grabAndQuit();
                        return true;
                    }
                    // Connected before the click, so that the signal is caught even if it is
                    // emitted during the call. The stage changes in the same pass, so the
                    // connection is made only once.
                    QObject::connect(controller, &kestrim::HomeScreen::cloudAuthScreenRequested,
                                     window,
                                     [&](kestrim::CloudAuthScreen* opened) { screen = opened; });
                    controller->cloudButtonClicked();
                    stage = 1;
                    return false;
                }
                // Still empty until the signal has delivered the screen. Being a QPointer, it also
                // turns null if the screen is destroyed, and the step then waits until the limit
                // is reached.
                if (!screen)
                    return false;
                using ResetDialog = kestrim::CloudAuthScreen::ResetDialog;
                // Fills in and submits the form once. The reply comes later through the event
                // loop, so the step moves to stage 2 and leaves the checking to later ticks.
                if (stage == 1) {
                    if (state == u"cloud-auth-login-error") {
                        screen->setLoginEmail(kAccountEmail);
                        screen->setLoginPassword(QStringLiteral("not my password"));
                        screen->login();
                    } else if (state == u"cloud-auth-signup-success") {
                        screen->selectTab(kestrim::CloudAuthScreen::SignUpTab);
                        screen->setRegisterEmail(QStringLiteral("sam.taylor@example.com"));
                        screen->setRegisterPassword(QStringLiteral("a long passphrase"));
                        screen->registerAccount();
                    } else {
                        screen->setLoginEmail(kAccountEmail);
                        screen->forgotPassword();
                    }
                    stage = 2;
                    return false;
                }
                // From here each state waits for its own result and then falls through to the
                // shared grab at the end. The check for loading makes sure that the busy state is
                // over before the message is grabbed.
                if (state == u"cloud-auth-login-error") {
                    if (!screen->errorShown() || screen->loading())
                        return false;
                } else if (state == u"cloud-auth-signup-success") {
                    if (!screen->successShown() || screen->loading())
                        return false;
                } else if (state == u"cloud-reset-request") {
                    // Stops at the first reset dialog. This test has to come before the one for
                    // stage 2, which would otherwise send the token request for this state too.
                    if (screen->resetDialog() != ResetDialog::TokenRequest)
                        return false;
                } else if (stage == 2) {
                    // Send Token, as the dialog's button does.
                    if (screen->resetDialog() != ResetDialog::TokenRequest)
                        return false;
                    // The dialog is found by its object name and accepted by calling its QML
                    // method, so a renamed dialog ends the run as failed instead of leaving it
                    // waiting.
                    auto* request = home->findChild<QObject*>(QStringLiteral("resetRequestDialog"));
                    if (!request || !QMetaObject::invokeMethod(request, "accept")) {
                        timedOut();
                        return true;
                    }
                    stage = 3;
                    return false;
                } else {
                    // Reached only in stage 3, after the request was sent; the step waits until
                    // the screen has moved on to the second dialog before filling it in.
                    if (screen->resetDialog() != ResetDialog::Reset)
                        return false;
                    // The start of the issued token: the whole token is wider than the field.
                    screen->setResetToken(service->issuedToken(kAccountEmail).left(24));
                    screen->setNewPassword(QStringLiteral("a new passphrase"));
                }
                grabAndQuit();
                return true;
            },
            10000, timedOut);
        // Run inside this block on purpose: the step uses `screen`, `stage` and `fetched` by
        // reference, and they end with the block.
        QGuiApplication::exec();
        return exitCode;
    }

    if (importState) {
        // The folder and its files are deleted when this goes out of scope, which is after the
        // event loop has ended, so an import still finds its file while it runs.
        QTemporaryDir scratch;
        std::optional<QrWindow> website;
        // 0 is the set-up that runs once, 1 is waiting for its effect, and 2 means that the second
        // action of the scan and password states has been started.
        int phase = 0;
        poll(
            [&] {
                QQuickItem* home = harness.homeScreenItem();
                kestrim::HomeScreen* controller = harness.homeScreen();
                if (!home || !controller || controller->vaultEmpty())
                    return false;
                auto* dialog = home->findChild<QObject*>(QStringLiteral("importDialog"));
                auto* importer =
                    dialog ? dialog->property("controller").value<kestrim::ImportController*>()
                           : nullptr;
                if (!importer)
                    return false;
                using Stage = kestrim::ImportController::Stage;
                if (phase == 0) {
                    // Set before the work begins, so that every way out of the set-up leaves it
                    // marked as done and a later tick cannot repeat it.
                    phase = 1;
                    if (state == u"import-add" || state == u"import-add-advanced") {
                        // -1 is no position in the vault, so the dialog opens for a new entry and
                        // not for an existing one.
                        controller->showEntryDialog(-1);
                        controller->entryDialog()->setShowAdvanced(state != u"import-add");
                        return false;
                    }
                    if (state.startsWith(u"export-")) {
                        auto* backup = home->property("backup").value<kestrim::BackupController*>();
                        auto* qrReveal =
                            home->property("qrReveal").value<kestrim::QrRevealController*>();
                        if (state == u"export-qr" && qrReveal) {
                            // Asks for the code and confirms in the same pass; the wait further
                            // down checks that the code is really shown.
                            qrReveal->requestQr(kDialogEntry);
                            qrReveal->confirmQr();
                        } else {
                            auto* dialog = home->findChild<QObject*>(
                                state == u"export-backup" ? QStringLiteral("backupDialog")
                                                          : QStringLiteral("exportLinksDialog"));
                            if (!dialog || !QMetaObject::invokeMethod(dialog, "open")) {
                                timedOut();
                                return true;
                            }
                        }
                        if (state == u"export-backup" && backup) {
                            // The two texts differ by one letter (horse, hose), so the check finds
                            // a mismatch and the dialog shows it.
                            backup->setBackupPassword(QStringLiteral("correct horse"));
                            backup->setBackupConfirmation(QStringLiteral("correct hose"));
                            backup->checkBackupPasswords();
                        }
                        return false;
                    }
                    if (state == u"import-preview") {
                        const QString path = scratch.filePath(QStringLiteral("accounts.txt"));
                        QFile file(path);
                        if (!file.open(QIODevice::WriteOnly) ||
                            file.write(importLinks().toUtf8()) < 0) {
                            timedOut();
                            return true;
                        }
                        // Closing writes out what is still buffered, so the importer reads the
                        // complete file.
                        file.close();
                        importer->importFilePath(path);
                    } else if (state == u"import-password") {
                        const QString path =
                            scratch.filePath(QStringLiteral("kestrim-backup.kestrim"));
                        const auto vault = kestrim::readVaultDocument(
                            kestrim::shots::sampleVaultDocument().toStdString());
                        // Written under a longer password than the one submitted later, which
                        // makes that later attempt a wrong one.
                        kestrim::transfer::writeBackupFile(path.toStdString(), *vault,
                                                           "correct horse battery staple");
                        importer->importFilePath(path);
                    } else {
                        website.emplace(QStringLiteral(
                            "otpauth://totp/Example%20Shop:jane.doe%40example.com?secret="
                            "KRSXG5CTMVRXEZLU&issuer=Example%20Shop&digits=8"));
                        // Placed 40 pixels to the right of the app's window, so that the two do
                        // not overlap and the code can be read from the screen.
                        website->setPosition(window->x() + window->width() + 40, 80);
                        website->show();
                    }
                    return false;
                }
                // A popup's `opened` turns true only after its opening animation has ended, so
                // this waits for the finished sheet. The dialogs below are awaited in the same
                // way.
                if (state == u"import-add" || state == u"import-add-advanced") {
                    auto* sheet = home->findChild<QObject*>(QStringLiteral("entrySheet"));
                    if (!sheet || !sheet->property("opened").toBool())
                        return false;
                    grabAndQuit();
                    return true;
                }
                if (state.startsWith(u"export-")) {
                    // The same choice of dialog as in the set-up, plus the one for the QR code,
                    // which the set-up opened through its controller and not by name.
                    const QString name = state == u"export-backup" ? QStringLiteral("backupDialog")
                                         : state == u"export-warning"
                                             ? QStringLiteral("exportLinksDialog")
                                             : QStringLiteral("showQrDialog");
                    auto* dialog = home->findChild<QObject*>(name);
                    auto* qrReveal =
                        home->property("qrReveal").value<kestrim::QrRevealController*>();
                    if (!dialog || !dialog->property("opened").toBool() || !qrReveal)
                        return false;
                    // The dialog can be open before the code is there, so this state also waits
                    // for the controller to report it as shown.
                    if (state == u"export-qr" &&
                        qrReveal->qrState() != kestrim::QrRevealController::QrState::Shown)
                        return false;
                    grabAndQuit();
                    return true;
                }
                if (state == u"import-scan") {
                    // An exposed window can still be missing from the screen for a moment, hence
                    // the 300 ms before the scan. Moving to phase 2 at once keeps later ticks from
                    // starting another scan, and the timer is dropped if the importer goes away
                    // first.
                    if (phase == 1 && website->isExposed()) {
                        phase = 2;
                        QTimer::singleShot(300, importer, [importer] { importer->scanScreen(); });
                    }
                    auto* sheet = home->findChild<QObject*>(QStringLiteral("entrySheet"));
                    if (phase < 2 || !sheet || !sheet->property("opened").toBool())
                        return false;
                    grabAndQuit();
                    return true;
                }
                if (state == u"import-password") {
                    // The importer asks for the password first; only then is the wrong one
                    // submitted, and only once.
                    if (phase == 1 && importer->stage() == Stage::Password) {
                        phase = 2;
                        importer->submitPassword(QStringLiteral("correct horse"));
                        return false;
                    }
                    // The stage is Password both before and after the wrong attempt, so the stage
                    // alone does not show that the attempt was judged. The problem text does.
                    if (phase < 2 || importer->stage() != Stage::Password ||
                        importer->problem().isEmpty())
                        return false;
                    grabAndQuit();
                    return true;
                }
                // Only the preview state comes this far, as every other import and export state
                // has returned above.
                if (importer->stage() != Stage::Preview)
                    return false;
                grabAndQuit();
                return true;
            },
            30000, timedOut);
        QGuiApplication::exec();
        return exitCode;
    }

    // Wait for the gate to open, the stored vault to be read and the cards to be built, then set
    // up the state.
    poll(
        [&] {
            // Handled first, because behind a closed gate there is no home screen to wait for. For
            // the spinner it is enough that the gate's controller exists, since its probe never
            // ends; the locked page must also have received its error.
            if (gateState) {
                QObject* gate = window->findChild<QObject*>(QStringLiteral("gate"));
                auto* item = gate ? gate->property("item").value<QQuickItem*>() : nullptr;
                auto* controller =
                    item ? item->property("controller").value<kestrim::BiometricWrapper*>()
                         : nullptr;
                if (!controller || (state == u"gate-locked-error" && !controller->hasError()))
                    return false;
                grabAndQuit();
                return true;
            }
            QQuickItem* home = harness.homeScreenItem();
            kestrim::HomeScreen* controller = harness.homeScreen();
            if (!controller)
                return false;
            if (state == u"empty") { // nothing to wait for: an empty vault looks the same
                grabAndQuit();
                return true;
            }
            // Tested before the check for an empty vault: with the store locked nothing was read,
            // and that check would wait until the limit.
            if (state == u"unavailable") {
                if (!controller->storedVaultUnavailable())
                    return false;
                grabAndQuit();
                return true;
            }
            // The states below all need entries, so an empty vault here means that the stored one
            // has not been read yet.
            if (controller->vaultEmpty())
                return false;
            if (state == u"list") {
                grabAndQuit();
                return true;
            }
            if (state == u"unsaved") {
                // The keyring refuses the write of a new entry; the banner says so.
                if (!controller->unsavedChanges()) {
                    if (!entryAdded) {
                        entryAdded = true;
                        // Locked only now, after the vault was read, so the cards stay on the
                        // screen and just the write of the new entry is refused. Later ticks wait
                        // until the change is reported as unsaved.
                        harness.store().setLocked(true);
                        // No position is given, which makes this a new entry and not a change to
                        // an existing one.
                        controller->storeEntry(std::nullopt,
                                               kestrim::makeTokenEntry("Example", "", "",
                                                                       "JBFHX9CSUMMI2IFV", "SHA1",
                                                                       "6", "30"));
                    }
                    return false;
                }
                grabAndQuit();
                return true;
            }
            QQuickItem* card = findCard(home, state == u"dialog" ? kDialogEntry : kDeleteEntry);
            if (!card || card->height() <= 0)
                return false;
            if (state == u"dialog") {
                controller->showEntryDialog(kDialogEntry);
                controller->entryDialog()->setShowAdvanced(true);
            } else {
                // What a released swipe does: the card stays open and the home screen asks.
                // The dialogs are made once the cards are on screen.
                auto* dialog = home->findChild<QObject*>(QStringLiteral("deleteDialog"));
                // Looked up before the card is touched, so that a tick that comes too early
                // changes nothing and can simply be repeated.
                if (!dialog)
                    return false;
                // The swipe comes first, and the question is asked only if it worked. The card is
                // wrapped in a QVariant because functions written in QML without typed parameters
                // take their arguments in that form.
                if (!evaluate(card, QStringLiteral("swipe.open(SwipeDelegate.Right)")) ||
                    !QMetaObject::invokeMethod(dialog, "ask",
                                               Q_ARG(QVariant, QVariant::fromValue(card)))) {
                    timedOut();
                    return true;
                }
            }
            grabAndQuit();
            return true;
        },
        5000, timedOut);

    // The poll above has only been started so far; its steps, the grab and a timeout all happen
    // inside this call, and each way out ends it through QCoreApplication::exit().
    QGuiApplication::exec();
    return exitCode;
}
