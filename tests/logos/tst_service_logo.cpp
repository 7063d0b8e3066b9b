#include "logo_server.h"
#include "ui/logo_cache.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>
#include <memory>

Q_IMPORT_QML_PLUGIN(Kestrim_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrim_UiPlugin)

// Serves the logo fixtures on loopback and points the engine's logo provider at them. The logos
// read the app's own theme, whose `dark` flag the tests flip.
class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        // Made here, not in the constructor: the server needs the application's event loop.
        if (!m_server)
            m_server = std::make_unique<LogoServer>();
        LogoServer& server = *m_server;
        server.pngDomains = {QStringLiteral("gitlab.com"), QStringLiteral("png.test")};
        kestrim::ServiceIconSettings settings;
        settings.brandIconBaseUrl = QUrl(server.baseUrl() + QStringLiteral("/icons/"));
        settings.faviconBaseUrl = QUrl(server.baseUrl() + QStringLiteral("/s2/favicons"));
        kestrim::installLogoProvider(*engine, settings);
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->rootContext()->setContextProperty(QStringLiteral("logoServer"), &server);
    }

private:
    std::unique_ptr<LogoServer> m_server;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_service_logo, Setup)
#include "tst_service_logo.moc"
