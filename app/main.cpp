#include "app/kestrim_auth_app.h"
#include "cloud/api_client.h"
#include "l10n/app_localizations.h"
#include "storage/keychain_store.h"
#include "ui/logo_cache.h"
#include "platform/polkit_verification.h"
#include "platform/preferences.h"
#include "ui/service_icons.h"
#include "ui/services.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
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

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication::setOrganizationName(QStringLiteral("Kestrim"));
    QGuiApplication::setApplicationName(QStringLiteral("Kestrim Auth"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestrim Auth"));
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // A wrong endpoint setting stops here, before any credential could travel to it.
    auto cloudSettings = kestrim::CloudSettings::fromEnvironment(
        QProcessEnvironment::systemEnvironment(), QCoreApplication::arguments());
    if (const QString* problem = std::get_if<QString>(&cloudSettings)) {
        std::fprintf(stderr, "Kestrim Auth: %s\n", qPrintable(*problem));
        return 2;
    }
    const kestrim::ApiClient api(std::get<kestrim::CloudSettings>(std::move(cloudSettings)));

    std::unique_ptr<kestrim::SecretStore> store;
    std::unique_ptr<kestrim::Preferences> preferences;
    setUpBackend("secure_store", [&] { store = std::make_unique<kestrim::KeychainStore>(); });
    setUpBackend("preferences", [&] { preferences = std::make_unique<kestrim::Preferences>(); });
    // Without it the unlock gate stays locked and says so; it never opens for a missing service.
    std::unique_ptr<kestrim::UserVerification> verification;
    setUpBackend("local_auth", [&] {
        verification = std::make_unique<kestrim::PolkitVerification>(QDBusConnection::systemBus());
    });
    if (!preferences)
        preferences = std::make_unique<kestrim::Preferences>();

    const QString language = kestrim::chooseSystemLanguage();
    const auto texts = kestrim::lookupAppLocalizations(QLocale(language));
    kestrim::installQtTranslations(language);

    kestrim::Services& services = kestrim::Services::instance();
    services.store = store.get();
    services.preferences = preferences.get();
    services.texts = texts.get();
    services.verification = verification.get();
    services.api = &api;

    kestrim::KestrimAuthApp app(*preferences);
    // Read before the first frame, so a dark-theme user never sees a light flash.
    app.loadTheme();

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/")); // where the app's own modules are embedded
    kestrim::installLogoProvider(
        engine, kestrim::ServiceIconSettings::fromEnvironment(
                    QProcessEnvironment::systemEnvironment(), QCoreApplication::arguments()));
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&app)}});
    engine.load(QUrl(QStringLiteral("qrc:/Kestrim/App/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return QGuiApplication::exec();
}
