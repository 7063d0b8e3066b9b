#include "l10n/app_localizations_en.h"
#include "storage/memory_store.h"
#include "ui/home_screen.h"
#include "ui_test_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(Kestrim_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrim_UiPlugin)

// What the QML tests need to see outside the screen: the store and the clipboard.
class TestSupport : public QObject {
    Q_OBJECT
public:
    kestrim::MemoryStore store;
    uitest::MemoryPreferences preferences;
    kestrim::AppLocalizationsEn texts;

    Q_INVOKABLE void resetStore() {
        store = kestrim::MemoryStore();
        store.setValue(
            QStringLiteral("local_vault"),
            QStringLiteral(
                R"([{"name":"Alpha","username":"a@example.com","issuer":"","secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"},)"
                R"({"name":"Bravo","issuer":"","secret":"JBSWY3DPEHPK3PXP","digits":"8"},)"
                R"({"name":"","issuer":"charlie.example","secret":"MZXW6YTB"}])"));
    }
    Q_INVOKABLE QString storedVault() const { return store.value(QStringLiteral("local_vault")); }
    Q_INVOKABLE int vaultWrites() const {
        return int(store.journal().count(QStringLiteral("write local_vault")));
    }
    Q_INVOKABLE QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
    Q_INVOKABLE void setClipboardText(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
    }
    Q_INVOKABLE void setClock(QObject* controller, double millis) {
        qobject_cast<kestrim::HomeScreen*>(controller)->setClock([millis] {
            return static_cast<std::int64_t>(millis);
        });
    }
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        m_support = std::make_unique<TestSupport>();
        m_support->resetStore();
        uitest::setUpQuickTestEngine(*engine, *m_support);
    }

private:
    std::unique_ptr<TestSupport> m_support;
};

QUICK_TEST_MAIN_WITH_SETUP(home_screen, Setup)
#include "tst_home_screen_quick.moc"
