// Renders one screen of the app into a PNG, offline and with a made-up vault:
//   make_screenshots --theme light|dark --lang en|de
//                    --state empty|list|dialog|delete|gate-spinner|gate-locked-error --out F.png
// Run it on a real display or under Xvfb (the offscreen platform leaves out some backgrounds).

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <coroutine>
#include <cstdio>
#include <functional>

#include "docs/screenshots/app_harness.h"
#include "docs/screenshots/sample_vault.h"
#include "ui/entry_dialog.h"
#include "ui/biometric_wrapper.h"
#include "ui/home_screen.h"
#include "ui/user_verification.h"

Q_IMPORT_QML_PLUGIN(Kestrim_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrim_UiPlugin)
Q_IMPORT_QML_PLUGIN(Kestrim_ShotsPlugin)

namespace {

// The entries the dialog and the delete confirmation are shown for (see sample_vault.cpp).
constexpr int kDialogEntry = 3; // 8 digits, SHA256: every choice differs from the defaults
constexpr int kDeleteEntry = 2;

// The unlock gate's two pictures: a probe that never answers keeps the spinner up; a probe that
// fails shows the locked page with the service's error text.
class GateVerification : public kestrim::UserVerification {
public:
    explicit GateVerification(bool answers) : m_answers(answers) {}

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
    QCoro::Task<kestrim::VerificationReply<kestrim::VerificationOutcome>>
    verifyUser(kestrim::VerificationRequest) override {
        co_return kestrim::VerificationReply<kestrim::VerificationOutcome>::success(
            kestrim::VerificationOutcome::NotVerified);
    }

private:
    struct Never {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<>) const noexcept {}
        void await_resume() const noexcept {}
    };
    bool m_answers;
};

int fail(const char* message) {
    std::fprintf(stderr, "make_screenshots: %s\n", message);
    return 2;
}

// The list's card for a vault position, once it has been built.
QQuickItem* findCard(QQuickItem* home, int index) {
    auto* list = home->findChild<QQuickItem*>(QStringLiteral("vaultList"));
    if (!list)
        return nullptr;
    // Delegates are children of the list's content item in the item tree only.
    auto* content = list->property("contentItem").value<QQuickItem*>();
    const auto items = content ? content->childItems() : QList<QQuickItem*>();
    for (QQuickItem* item : items) {
        if (item->inherits("QQuickSwipeDelegate") && item->property("index").toInt() == index)
            return item;
    }
    return nullptr;
}

// Evaluates a JavaScript expression with `scope` as `this` in its own QML context.
bool evaluate(QObject* scope, const QString& expression) {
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
    auto* timer = new QTimer(qApp);
    auto waited = std::make_shared<int>(0);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        *waited += 20;
        if (step()) {
            timer->deleteLater();
        } else if (*waited >= timeoutMs) {
            timer->deleteLater();
            onTimeout();
        }
    });
    timer->start();
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication::setOrganizationName(QStringLiteral("Kestrim"));
    QGuiApplication::setApplicationName(QStringLiteral("Kestrim Auth Screenshots"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestrim Auth"));
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders one screen of the app into a PNG."));
    parser.addHelpOption();
    const QCommandLineOption themeOption(QStringLiteral("theme"), QStringLiteral("light or dark"),
                                         QStringLiteral("theme"), QStringLiteral("dark"));
    const QCommandLineOption langOption(QStringLiteral("lang"), QStringLiteral("en or de"),
                                        QStringLiteral("lang"), QStringLiteral("en"));
    const QCommandLineOption stateOption(QStringLiteral("state"),
                                         QStringLiteral("empty, list, dialog, delete, gate-spinner or gate-locked-error"),
                                         QStringLiteral("state"), QStringLiteral("list"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("PNG file to write"),
                                       QStringLiteral("file"));
    const QCommandLineOption settleOption(
        QStringLiteral("settle-ms"),
        QStringLiteral("How long to let logos load and animations end before the grab"),
        QStringLiteral("ms"), QStringLiteral("1500"));
    parser.addOptions({themeOption, langOption, stateOption, outOption, settleOption});
    parser.process(application);

    const QString theme = parser.value(themeOption);
    const QString language = parser.value(langOption);
    const QString state = parser.value(stateOption);
    const QString out = parser.value(outOption);
    const int settleMs = parser.value(settleOption).toInt();
    if (theme != u"light" && theme != u"dark")
        return fail("--theme must be light or dark");
    if (language != u"en" && language != u"de")
        return fail("--lang must be en or de");
    const bool gateState = state == u"gate-spinner" || state == u"gate-locked-error";
    if (state != u"empty" && state != u"list" && state != u"dialog" && state != u"delete" &&
        !gateState)
        return fail("--state must be empty, list, dialog, delete, gate-spinner or "
                    "gate-locked-error");
    if (out.isEmpty())
        return fail("--out FILE.png is required");

    kestrim::shots::AppHarness::Options options;
    options.dark = theme == u"dark";
    options.language = language;
    options.fixedTimeMs = kestrim::shots::kSampleTimeMs;
    if (state != u"empty")
        options.vaultDocument = kestrim::shots::sampleVaultDocument();
    GateVerification gateVerification(state == u"gate-locked-error");
    if (gateState)
        options.verification = &gateVerification;
    kestrim::shots::AppHarness harness(options);
    if (!harness.load())
        return 1;

    QQuickWindow* window = harness.window();
    int exitCode = 0;

    const auto grabAndQuit = [&] {
        QTimer::singleShot(settleMs, window, [&] {
            const QImage image = window->grabWindow();
            if (image.isNull() || !image.save(out, "PNG")) {
                std::fprintf(stderr, "make_screenshots: could not write %s\n", qPrintable(out));
                exitCode = 1;
            }
            QGuiApplication::quit();
        });
    };
    const auto timedOut = [&] {
        std::fprintf(stderr, "make_screenshots: the screen did not reach the state '%s'\n",
                     qPrintable(state));
        exitCode = 1;
        QGuiApplication::quit();
    };

    // Wait for the gate to open, the stored vault to be read and the cards to be built, then set
    // up the state.
    poll(
        [&] {
            if (gateState) {
                QObject* gate = window->findChild<QObject*>(QStringLiteral("gate"));
                auto* item = gate ? gate->property("item").value<QQuickItem*>() : nullptr;
                auto* controller = item ? item->property("controller")
                                              .value<kestrim::BiometricWrapper*>()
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
            if (controller->vaultEmpty())
                return false;
            if (state == u"list") {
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
                auto* dialog = home->findChild<QObject*>(QStringLiteral("deleteDialog"));
                if (!dialog || !evaluate(card, QStringLiteral("swipe.open(SwipeDelegate.Right)")) ||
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

    QGuiApplication::exec();
    return exitCode;
}
