#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kestrim {

class ActivityMonitor;
class ApiClient;
class AppLocalizations;
class BackupController;
class BiometricWrapper;
class CloudAuthScreen;
class EntryDialog;
class HomeScreen;
class ImportController;
class MessageQueue;
class PlainExportController;
class Preferences;
class QrRevealController;
class SecretStore;
class SessionLockWatcher;
class UserVerification;
class VaultSession;

// What the screens are made with. The app sets these up once, in main(); a test sets up its own.
struct ScreenServices {
    // The app's vault. Without one (a test), each home screen gets a vault of its own, read
    // from `store` with `preferences` and `api`.
    VaultSession* vault = nullptr;
    SecretStore* store = nullptr;
    Preferences* preferences = nullptr;
    const AppLocalizations* texts = nullptr;
    // Without it the unlock gate stays locked and no export is ever written.
    UserVerification* verification = nullptr;
    // The cloud service; absent when no endpoint is set up.
    const ApiClient* api = nullptr;
    // What locks the unlock gate again once passed; either may be absent.
    ActivityMonitor* activity = nullptr;
    SessionLockWatcher* sessionLock = nullptr;
};

// Makes the screens' controllers for QML, each with the services it needs passed to its
// constructor. QML reaches it as the singleton ScreenFactory of the engine it was installed in;
// each controller it makes belongs to the `owner` item given (it goes with that item).
class ScreenFactory : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ScreenFactory(ScreenServices services, QObject* parent = nullptr);
    ~ScreenFactory() override;

    // What the screens made from now on get (a test switches the verification between them).
    ScreenServices& services() { return m_services; }
    const AppLocalizations& texts() const;

    // Makes `factory` the one the QML of `engine` uses. It must outlive the engine's objects.
    static void install(QQmlEngine& engine, ScreenFactory& factory);
    // The factory installed in `engine`, or null.
    static ScreenFactory* installedIn(QQmlEngine* engine);
    // The catalogue of the factory installed in `engine`; English when there is none.
    static const AppLocalizations& textsIn(QQmlEngine* engine);
    // For QML: the factory installed in the engine asking.
    static ScreenFactory* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    Q_INVOKABLE kestrim::BiometricWrapper* gate(QObject* owner);
    Q_INVOKABLE kestrim::HomeScreen* homeScreen(QObject* owner);
    Q_INVOKABLE kestrim::CloudAuthScreen* cloudAuthScreen(QObject* owner);
    Q_INVOKABLE kestrim::BackupController* backup(QObject* owner, kestrim::VaultSession* vault,
                                                  kestrim::MessageQueue* messages);
    Q_INVOKABLE kestrim::PlainExportController*
    plainExport(QObject* owner, kestrim::VaultSession* vault, kestrim::MessageQueue* messages);
    Q_INVOKABLE kestrim::QrRevealController* qrReveal(QObject* owner, kestrim::VaultSession* vault,
                                                      kestrim::MessageQueue* messages,
                                                      kestrim::EntryDialog* entryDialog);
    // Its vault, entry dialog and messages are set from QML.
    Q_INVOKABLE kestrim::ImportController* importer(QObject* owner);

private:
    ScreenServices m_services;
};

} // namespace kestrim
