/*
 * Runs the page's Qt Quick tests against a fake cloud service. Setup builds a TestSupport when an
 * engine becomes available and keeps it alive, while QML uses its invokable methods to prepare
 * accounts and replies and to read back requests.
 */
#include "cloud_test_support.h"
#include "l10n/app_localizations_en.h"
#include "storage/memory_store.h"
#include "support/https_test_server.h"
#include "ui_test_support.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

// Statically linked QML plugins must be imported explicitly, or the engine cannot load their
// modules.
Q_IMPORT_QML_PLUGIN(Kestrim_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrim_UiPlugin)

// The fake cloud service behind the page, and what the QML tests need to see of it.
class TestSupport : public QObject, public uitest::CloudTestService {
    Q_OBJECT
public:
    kestrim::MemoryStore store;
    uitest::MemoryPreferences preferences;
    kestrim::AppLocalizationsEn texts;

    Q_INVOKABLE void addAccount(const QString& email, const QString& password) {
        service.addAccount(email, password);
    }
    Q_INVOKABLE int requestCount() { return int(service.server().requests().size()); }
    Q_INVOKABLE QString lastField(const QString& name) {
        const auto& requests = service.server().requests();
        return requests.isEmpty() ? QString() : requests.last().field(name);
    }
    Q_INVOKABLE void delayNext(const QString& action, int delayMs) {
        service.delayNext(action, delayMs);
    }
    Q_INVOKABLE QString issuedToken(const QString& email) const {
        return service.issuedToken(email);
    }
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    // Quick Test calls this for each engine it creates. The new support is complete before the
    // assignment destroys the previous one.
    void qmlEngineAvailable(QQmlEngine* engine) {
        m_support = uitest::setUpCloudQuickTest<TestSupport>(*engine);
    }

private:
    std::unique_ptr<TestSupport> m_support;
};

QUICK_TEST_MAIN_WITH_SETUP(cloud_auth_screen, Setup)
#include "tst_cloud_auth_screen_quick.moc"
