#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

// The module is a static plugin; this is how the app pulls it in, too.
Q_IMPORT_QML_PLUGIN(Kestrim_ThemePlugin)

class Setup : public QObject {
    Q_OBJECT
public slots:
    // The module's qmldir and QML files live under qrc:/Kestrim/Theme; Qt 6.4 does not look in
    // the resource root by default.
    void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/")); }
};

QUICK_TEST_MAIN_WITH_SETUP(tst_theme_quick, Setup)

#include "tst_theme_quick.moc"
