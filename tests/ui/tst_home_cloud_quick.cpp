#include "cloud/vault_cipher.h"
#include "cloud_test_support.h"
#include "l10n/app_localizations_en.h"
#include "storage/memory_store.h"
#include "support/https_test_server.h"
#include "ui_test_support.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(Kestrim_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrim_UiPlugin)

static const QString kEmail = QStringLiteral("ada@example.org");
static const QString kPassword = QStringLiteral("secret password");

// The home screen's cloud button, menu and dialogs over the fake cloud service.
class TestSupport : public QObject, public uitest::CloudTestService {
    Q_OBJECT
public:
    kestrim::MemoryStore store;
    uitest::MemoryPreferences preferences;
    kestrim::AppLocalizationsEn texts;

    // A vault of one entry, the same in the cloud account; signed in when `signedIn`.
    Q_INVOKABLE void resetStore(bool signedIn) {
        const QString vault = QStringLiteral(R"([{"name":"Alpha","secret":"GEZDGNBVGY3TQOJQ"}])");
        store = kestrim::MemoryStore();
        store.setValue(QStringLiteral("local_vault"), vault);
        service.accounts().clear();
        service.addAccount(kEmail, kPassword);
        const auto sealed = kestrim::encryptVault(kPassword, vault.toStdString());
        service.accounts()[kEmail].vault = QString::fromLatin1(sealed.vault);
        service.accounts()[kEmail].iv = QString::fromLatin1(sealed.iv);
        if (signedIn) {
            store.setValue(QStringLiteral("cloud_email"), kEmail);
            store.setValue(QStringLiteral("cloud_password"), kPassword);
        }
        service.server().clearRequests();
    }
    // The cloud copy sealed under a password this device does not have.
    Q_INVOKABLE void sealCloudVaultElsewhere() {
        const auto sealed = kestrim::encryptVault(QStringLiteral("another password"),
                                                  std::string(R"([{"name":"Other"}])"));
        service.accounts()[kEmail].vault = QString::fromLatin1(sealed.vault);
        service.accounts()[kEmail].iv = QString::fromLatin1(sealed.iv);
    }
    Q_INVOKABLE bool cloudHoldsAlpha() {
        const auto& account = service.accounts()[kEmail];
        try {
            return QString::fromStdString(kestrim::decryptVault(kPassword,
                                                                account.vault->toLatin1(),
                                                                account.iv->toLatin1()))
                .contains(QStringLiteral("Alpha"));
        } catch (const std::exception&) {
            return false;
        }
    }
    Q_INVOKABLE bool credentialsStored() const {
        return store.contains(QStringLiteral("cloud_email")) &&
               store.contains(QStringLiteral("cloud_password"));
    }
    Q_INVOKABLE bool vaultStored() const { return store.contains(QStringLiteral("local_vault")); }
    // The actions sent, leaving out the question which protocol the service speaks.
    Q_INVOKABLE QStringList actions() {
        QStringList out;
        for (const auto& request : service.server().requests())
            if (request.action() != u"capabilities")
                out << request.action();
        return out;
    }
    // The cloud vault as another device left it.
    Q_INVOKABLE void putCloudVault(const QString& document) {
        const auto sealed = kestrim::encryptVault(kPassword, document.toStdString());
        service.accounts()[kEmail].vault = QString::fromLatin1(sealed.vault);
        service.accounts()[kEmail].iv = QString::fromLatin1(sealed.iv);
    }
    // A keyring that refuses writes (and reads nothing) while locked.
    Q_INVOKABLE void lockStore(bool locked) { store.setLocked(locked); }
    // The next fetch is answered by a proxy's error page.
    Q_INVOKABLE void failNextFetch() {
        service.overrideNext(QStringLiteral("fetch"), testsupport::ScriptedReply::badGateway());
    }
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        m_support = uitest::setUpCloudQuickTest<TestSupport>(*engine);
    }

private:
    std::unique_ptr<TestSupport> m_support;
};

QUICK_TEST_MAIN_WITH_SETUP(home_cloud, Setup)
#include "tst_home_cloud_quick.moc"
