/*
 * Runs the QML tests of the import dialog against an in-memory store. Qt Quick Test creates Setup,
 * whose slot builds one TestSupport as soon as the QML engine exists, fills its store and passes
 * both to the shared engine set-up. Test cases can then use the invokable methods to reset the
 * store, read back what was saved, locate sample files and fill the clipboard.
 */
#include "core/vault.h"
#include "l10n/app_localizations_en.h"
#include "storage/memory_store.h"
#include "ui_test_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(Kestrim_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrim_UiPlugin)

// What the QML tests need outside the screen: the store, the sample files and the clipboard.
class TestSupport : public QObject {
    Q_OBJECT
public:
    kestrim::MemoryStore store;
    uitest::MemoryPreferences preferences;
    kestrim::AppLocalizationsEn texts;

    // Replaces the whole store, so no key left by an earlier test survives. The third entry has an
    // issuer but an empty name.
    Q_INVOKABLE void resetStore() {
        store = kestrim::MemoryStore();
        store.setValue(
            QStringLiteral("local_vault"),
            QStringLiteral(
                R"([{"name":"Alpha","issuer":"","secret":"JBSWY3DPEHPK3PXP"},)"
                R"({"name":"Bravo","issuer":"","secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"},)"
                R"({"name":"","issuer":"charlie.example","secret":"MZXW6YTB"}])"));
    }
    Q_INVOKABLE QString storedVault() const { return store.value(QStringLiteral("local_vault")); }
    // Names keep their stored order. An unreadable document gives an empty list, as an empty vault
    // does; storedVault() tells them apart.
    Q_INVOKABLE QStringList storedNames() const {
        QStringList names;
        if (const auto vault = kestrim::readVaultDocument(storedVault().toStdString())) {
            for (const auto& entry : *vault)
                names << QString::fromStdString(kestrim::memberText(entry, "name"));
        }
        return names;
    }
    Q_INVOKABLE QUrl sampleUrl(const QString& name) const {
        return QUrl::fromLocalFile(QStringLiteral(KESTRIM_TRANSFER_SAMPLES "/") + name);
    }
    Q_INVOKABLE void setClipboardText(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
    }
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    // Qt Quick Test finds this slot by its name and argument, so neither may change.
    void qmlEngineAvailable(QQmlEngine* engine) {
        m_support = std::make_unique<TestSupport>();
        m_support->resetStore();
        uitest::setUpQuickTestEngine(*engine, *m_support);
    }

private:
    std::unique_ptr<TestSupport> m_support;
};

QUICK_TEST_MAIN_WITH_SETUP(import_dialog, Setup)
#include "tst_import_dialog_quick.moc"
