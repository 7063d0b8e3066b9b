#include "app/app_icon.h"
#include "app/command_line.h"
#include "app/kestrim_auth_app.h"
#include "app/quit_guard.h"
#include "app/single_instance.h"
#include "cloud/api_client.h"
#include "l10n/app_localizations.h"
#include "storage/keychain_store.h"
#include "ui/incoming_links.h"
#include "ui/logo_cache.h"
#if defined(Q_OS_LINUX)
#include "platform/dbus_session_lock_watcher.h"
#include "platform/polkit_verification.h"
#endif
#include "platform/activity_monitor.h"
#include "platform/preferences.h"
#include "ui/screen_factory.h"
#include "ui/service_icons.h"
#include "ui/vault_session.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

Q_IMPORT_QML_PLUGIN(Kestrim_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrim_UiPlugin)

Q_LOGGING_CATEGORY(lcMain, "kestrim.app.main")

namespace {

// A back-end whose set-up fails is logged and skipped; the features that need it fail later.
template <typename Setup> void setUpBackend(const char* name, Setup&& setup) {
    try {
        setup();
    } catch (const std::exception& error) {
        qCWarning(lcMain).noquote()
            << QStringLiteral("`%1` threw an error: %2. The app may not function as expected "
                              "until you remove this component from the build.")
                   .arg(QLatin1String(name), QString::fromUtf8(error.what()));
    }
}

// Prints why the run ends before it starts.
int endBeforeStart(const kestrim::StartExit& exit) {
    if (exit.code == 0)
        std::fprintf(stdout, "%s\n", qPrintable(exit.text));
    else
        std::fprintf(stderr, "Kestrim Auth: %s\n", qPrintable(exit.text));
    return exit.code;
}

// --help and --version are answered without a display (in a terminal, over SSH): a GUI
// application cannot even be made there.
std::optional<int> answerWithoutDisplay(int& argc, char** argv) {
    const bool asked = std::any_of(argv + 1, argv + argc, [](const char* argument) {
        const std::string_view text(argument);
        return text == "-h" || text == "--help" || text == "--version";
    });
    if (!asked)
        return std::nullopt;
    const QCoreApplication core(argc, argv);
    const auto start = kestrim::readStartSettings(QCoreApplication::arguments(),
                                                  QProcessEnvironment::systemEnvironment());
    if (const auto* exit = std::get_if<kestrim::StartExit>(&start))
        return endBeforeStart(*exit);
    return std::nullopt;
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication::setOrganizationName(QStringLiteral("Kestrim"));
    QGuiApplication::setApplicationName(QStringLiteral("Kestrim Auth"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestrim Auth"));
    if (const std::optional<int> answered = answerWithoutDisplay(argc, argv))
        return *answered;
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // A wrong option or endpoint setting stops here, before any credential could travel
    // anywhere.
    auto start = kestrim::readStartSettings(QCoreApplication::arguments(),
                                            QProcessEnvironment::systemEnvironment());
    if (const auto* exit = std::get_if<kestrim::StartExit>(&start))
        return endBeforeStart(*exit);
    auto& settings = std::get<kestrim::StartSettings>(start);

    // One app per user: a second start raises the running window and ends, so that two
    // instances never write the same vault.
    kestrim::SingleInstance instance(kestrim::SingleInstance::defaultName());
    if (instance.claim(QCoreApplication::arguments()) == kestrim::SingleInstance::Role::Secondary)
        return 0;
    // Account links of this start, and those later starts hand over, wait for the home screen.
    kestrim::IncomingLinks::instance().add(settings.links);
    QObject::connect(&instance, &kestrim::SingleInstance::activationRequested, &instance,
                     [](const QStringList& arguments) {
                         kestrim::IncomingLinks::instance().add(
                             kestrim::IncomingLinks::linksIn(arguments.mid(1)));
                     });
    QGuiApplication::setDesktopFileName(QStringLiteral("io.kestrim.auth"));
    QGuiApplication::setWindowIcon(kestrim::applicationIcon());
    const kestrim::ApiClient api(std::move(settings.cloud));

    std::unique_ptr<kestrim::SecretStore> store;
    std::unique_ptr<kestrim::Preferences> preferences;
    setUpBackend("secure_store", [&] { store = std::make_unique<kestrim::KeychainStore>(); });
    setUpBackend("preferences", [&] { preferences = std::make_unique<kestrim::Preferences>(); });
    // Without it the unlock gate stays locked and says so; it never opens for a missing service.
    std::unique_ptr<kestrim::UserVerification> verification;
#if defined(Q_OS_LINUX)
    setUpBackend("local_auth", [&] {
        verification = std::make_unique<kestrim::PolkitVerification>(QDBusConnection::systemBus());
    });
#endif
    if (!preferences)
        preferences = std::make_unique<kestrim::Preferences>();
    // What locks the gate again once passed: time without use, and the desktop session locking.
    kestrim::ActivityMonitor activity;
    activity.setTimeout(kestrim::autoLockTimeout(*preferences));
    std::unique_ptr<kestrim::SessionLockWatcher> sessionLock;
#if defined(Q_OS_LINUX)
    setUpBackend("session_lock", [&] {
        sessionLock = std::make_unique<kestrim::DBusSessionLockWatcher>(
            QDBusConnection::sessionBus(), QDBusConnection::systemBus(),
            qEnvironmentVariable("XDG_SESSION_ID"));
    });
#endif

    const QString language = kestrim::chooseSystemLanguage();
    const auto texts = kestrim::lookupAppLocalizations(QLocale(language));
    kestrim::installQtTranslations(language);

    // The vault this run holds: loaded once the home screen is first shown, written until the
    // app ends (see the quit guard below).
    std::unique_ptr<kestrim::VaultSession> vault;
    if (store)
        vault = std::make_unique<kestrim::VaultSession>(*store, *preferences, &api);

    // What the screens are made with (QML reaches it as the ScreenFactory singleton).
    kestrim::ScreenFactory screens(kestrim::ScreenServices{
        .vault = vault.get(),
        .store = store.get(),
        .preferences = preferences.get(),
        .texts = texts.get(),
        .verification = verification.get(),
        .api = &api,
        .activity = &activity,
        .sessionLock = sessionLock.get(),
    });

    kestrim::KestrimAuthApp app(*preferences);
    // Read before the first frame, so a dark-theme user never sees a light flash.
    app.loadTheme();

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/")); // where the app's own modules are embedded
    kestrim::installLogoProvider(engine, settings.serviceIcons);
    kestrim::ScreenFactory::install(engine, screens);
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&app)}});
    engine.load(QUrl(QStringLiteral("qrc:/Kestrim/App/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QWindow*>(engine.rootObjects().constFirst());
    if (window) {
        QObject::connect(&instance, &kestrim::SingleInstance::activationRequested, window,
                         [window] {
                             window->show();
                             window->raise();
                             window->requestActivate();
                         });
    }
    // Closing the window ends the app once the vault's writes in flight have reached the
    // store (at most 10 s), so an edit made just before closing is not lost.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    kestrim::QuitGuard quitGuard;
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &quitGuard,
                     [&] { quitGuard.finishWhenSaved(vault.get()); });
    QObject::connect(&quitGuard, &kestrim::QuitGuard::finished, &application,
                     &QCoreApplication::quit, Qt::QueuedConnection);
    return QGuiApplication::exec();
}
