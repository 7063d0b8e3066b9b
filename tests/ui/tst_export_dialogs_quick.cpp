/*
 * Runs the QML tests of the export dialogs and gives them a vault of two accounts, a scripted
 * verification service and a temporary folder. When Qt Quick Test has an engine ready, Setup
 * creates a TestSupport, sets the engine up with it and puts the fake in place of the verification
 * service. The QML code then scripts answers and looks at written files through the invokable
 * methods.
 */
#include "gate/fake_verification.h"
#include "l10n/app_localizations_en.h"
#include "storage/memory_store.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

// Static QML plugins are linked in and registered only if something refers to them, so without
// these lines the imports in QML could fail.
Q_IMPORT_QML_PLUGIN(Kestrim_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrim_UiPlugin)

// What the QML tests need outside the dialogs: the store, the verification service and files.
class TestSupport : public QObject {
    Q_OBJECT
public:
    kestrim::MemoryStore store;
    uitest::MemoryPreferences preferences;
    kestrim::AppLocalizationsEn texts;
    gatetest::FakeVerification verification;
    QTemporaryDir dir;

    TestSupport() {
        store.setValue(
            QStringLiteral("local_vault"),
            QStringLiteral(
                R"([{"name":"Alpha","username":"a@example.com","issuer":"","secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"},)"
                R"({"name":"Bravo","issuer":"","secret":"JBSWY3DPEHPK3PXP","digits":"8"}])"));
    }

    Q_INVOKABLE QUrl fileUrl(const QString& name) const {
        return QUrl::fromLocalFile(dir.filePath(name));
    }
    Q_INVOKABLE bool fileExists(const QString& name) const {
        return QFile::exists(dir.filePath(name));
    }
    // A missing file reads as empty text, so fileExists is needed to tell it from an empty one.
    Q_INVOKABLE QString fileText(const QString& name) const {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    Q_INVOKABLE void removeFiles() {
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(dir.filePath(name));
    }
    // The next verification answers `verified`, or is cancelled.
    Q_INVOKABLE void nextVerification(bool verified) {
        // Answers left from an earlier test would be used first. With the list empty, the fake
        // treats the next question as not verified.
        verification.outcomes.clear();
        if (verified)
            verification.outcomes
                << kestrim::VerificationReply<kestrim::VerificationOutcome>::success(
                       kestrim::VerificationOutcome::Verified);
    }
    // Counts since this object was created; nextVerification does not reset it, so a test has to
    // compare with an earlier value.
    Q_INVOKABLE int verifications() const {
        return int(verification.calls.count(QStringLiteral("verifyUser")));
    }
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    // Qt Quick Test calls this slot by its name, before the QML tests are loaded into the engine.
    void qmlEngineAvailable(QQmlEngine* engine) {
        m_support = std::make_unique<TestSupport>();
        uitest::setUpQuickTestEngine(*engine, *m_support).services().verification =
            &m_support->verification;
    }

private:
    // Owns the fake whose address the services hold, so it has to stay alive while the tests run.
    std::unique_ptr<TestSupport> m_support;
};

QUICK_TEST_MAIN_WITH_SETUP(export_dialogs, Setup)
#include "tst_export_dialogs_quick.moc"
