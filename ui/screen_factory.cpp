/*
 * Makes the screens' controllers and hands an owner item the same one each time it asks. Each
 * maker looks among the owner's direct children first and creates a controller, parented to the
 * owner, only when there is none; Qt's parent ownership then ends it with the item. The factory
 * itself is found through a dynamic property of the engine, so install() has to run before QML
 * first uses the singleton. Services are read when a controller is made, so changing them later
 * does not replace those an existing one was given.
 */
#include "ui/screen_factory.h"

#include "l10n/app_localizations_en.h"
#include "ui/backup_controller.h"
#include "ui/biometric_wrapper.h"
#include "ui/cloud_auth_screen.h"
#include "ui/home_screen.h"
#include "ui/import_controller.h"
#include "ui/plain_export_controller.h"
#include "ui/qr_reveal_controller.h"
#include "ui/ui_log.h"
#include "ui/vault_session.h"

#include <QQmlEngine>

namespace kestrim {

namespace {
// The engine's dynamic property that holds its factory.
constexpr const char* kInstalledFactory = "kestrimScreenFactory";

// The catalogue where none was set up.
const AppLocalizations& english() {
    // Built at the first call and kept until the program ends, so references to it stay valid for
    // whoever holds them.
    static const AppLocalizationsEn catalogue;
    return catalogue;
}

// What QML is handed stays with its owner item: the engine's collector never deletes it.
template <typename Controller> Controller* handedOver(Controller* controller) {
    QJSEngine::setObjectOwnership(controller, QJSEngine::CppOwnership);
    return controller;
}

// The controller of this kind that `owner` already has: a binding that asks again (its inputs
// changed) gets the same one, never a second.
template <typename Controller> Controller* madeFor(QObject* owner) {
    // Direct children only: a controller further down belongs to an item inside `owner`, which
    // must not share it.
    return owner ? owner->findChild<Controller*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}
} // namespace

// The struct is copied, but what its pointers refer to is not owned here and has to outlive the
// factory's use of it.
ScreenFactory::ScreenFactory(ScreenServices services, QObject* parent)
    : QObject(parent)
    , m_services(services) {}

ScreenFactory::~ScreenFactory() = default;

const AppLocalizations& ScreenFactory::texts() const {
    return m_services.texts ? *m_services.texts : english();
}

const AppLocalizations& ScreenFactory::textsIn(QQmlEngine* engine) {
    const ScreenFactory* factory = installedIn(engine);
    return factory ? factory->texts() : english();
}

void ScreenFactory::install(QQmlEngine& engine, ScreenFactory& factory) {
    // Stored as a plain QObject pointer, which installedIn() casts back. Installing another
    // factory in the same engine replaces this one.
    engine.setProperty(kInstalledFactory, QVariant::fromValue<QObject*>(&factory));
}

ScreenFactory* ScreenFactory::installedIn(QQmlEngine* engine) {
    // An engine without the property gives an invalid variant, from which value() makes a null
    // pointer, and qobject_cast passes null on.
    return engine
               ? qobject_cast<ScreenFactory*>(engine->property(kInstalledFactory).value<QObject*>())
               : nullptr;
}

ScreenFactory* ScreenFactory::create(QQmlEngine* qmlEngine, QJSEngine*) {
    ScreenFactory* factory = installedIn(qmlEngine);
    // The engine takes a singleton from create() as its own unless told otherwise; with
    // CppOwnership it leaves the factory to whoever made it. A null result leaves QML without the
    // singleton.
    if (!factory)
        qCCritical(lcUi) << "No screen factory installed in the QML engine; screens cannot be made";
    else
        QJSEngine::setObjectOwnership(factory, QJSEngine::CppOwnership);
    return factory;
}

BiometricWrapper* ScreenFactory::gate(QObject* owner) {
    if (auto* made = madeFor<BiometricWrapper>(owner))
        return made;
    return handedOver(new BiometricWrapper(m_services.verification, texts(), m_services.activity,
                                           m_services.sessionLock, owner));
}

HomeScreen* ScreenFactory::homeScreen(QObject* owner) {
    if (auto* made = madeFor<HomeScreen>(owner))
        return made;
    // The preferences are needed on both paths below, the store only where no vault is shared.
    Q_ASSERT_X(m_services.preferences, "ScreenFactory", "no preferences set up");
    if (m_services.vault)
        return handedOver(
            new HomeScreen(*m_services.vault, *m_services.preferences, texts(), owner));
    Q_ASSERT_X(m_services.store, "ScreenFactory", "no vault session or secure store set up");
    // This vault is moved into the home screen, which then owns it, whereas the shared vault above
    // is passed by reference and stays with its owner.
    auto vault =
        std::make_unique<VaultSession>(*m_services.store, *m_services.preferences, m_services.api);
    return handedOver(new HomeScreen(std::move(vault), *m_services.preferences, texts(), owner));
}

CloudAuthScreen* ScreenFactory::cloudAuthScreen(QObject* owner) {
    if (auto* made = madeFor<CloudAuthScreen>(owner))
        return made;
    return handedOver(new CloudAuthScreen(m_services.api, texts(), owner));
}

BackupController* ScreenFactory::backup(QObject* owner, VaultSession* vault,
                                        MessageQueue* messages) {
    auto* controller = madeFor<BackupController>(owner);
    if (!controller)
        controller = handedOver(new BackupController(texts(), m_services.verification, owner));
    // Set on every call, also on a controller that was found: a binding asks again when its vault
    // or messages change, and returning early as gate() does would leave the old ones in place.
    controller->setVault(vault);
    controller->setMessages(messages);
    return controller;
}

PlainExportController* ScreenFactory::plainExport(QObject* owner, VaultSession* vault,
                                                  MessageQueue* messages) {
    auto* controller = madeFor<PlainExportController>(owner);
    if (!controller)
        controller = handedOver(new PlainExportController(texts(), m_services.verification, owner));
    controller->setVault(vault);
    controller->setMessages(messages);
    return controller;
}

QrRevealController* ScreenFactory::qrReveal(QObject* owner, VaultSession* vault,
                                            MessageQueue* messages, EntryDialog* entryDialog) {
    auto* controller = madeFor<QrRevealController>(owner);
    if (!controller)
        controller = handedOver(new QrRevealController(texts(), m_services.verification, owner));
    controller->setVault(vault);
    controller->setMessages(messages);
    // Asking again with the same dialog is harmless for bindings: setEntryDialog() returns without
    // a signal when nothing changed.
    controller->setEntryDialog(entryDialog);
    return controller;
}

ImportController* ScreenFactory::importer(QObject* owner) {
    if (auto* made = madeFor<ImportController>(owner))
        return made;
    // Takes no service but the texts, so an importer works the same whatever verification or vault
    // the factory was given.
    return handedOver(new ImportController(texts(), owner));
}

} // namespace kestrim
