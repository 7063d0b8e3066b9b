/*
 * Runs the app's window on in-memory settings, store and user verification. The constructor fills
 * the store and preferences first, then builds the vault session, the screen factory and the app
 * object on top of them. load() hands these to the QML engine, loads the window and looks for the
 * home screen, which may turn up only later through a property change. findHomeScreen() is the one
 * place that records it, sets its clock and announces it.
 */
#include "docs/screenshots/app_harness.h"

#include "app/kestrim_auth_app.h"
#include "l10n/app_localizations.h"
#include "ui/home_screen.h"
#include "ui/logo_cache.h"
#include "ui/screen_factory.h"
#include "ui/service_icons.h"

#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdio>

namespace kestrim::shots {

std::optional<bool> MemoryPreferences::boolValue(const QString& key) const {
    // An unset key is reported apart from a stored false, so the caller can tell the two cases
    // apart.
    if (!m_values.contains(key))
        return std::nullopt;
    return m_values.value(key);
}

bool MemoryPreferences::setBool(const QString& key, bool value) {
    m_values.insert(key, value);
    return true;
}

QCoro::Task<VerificationReply<bool>> NoVerification::isDeviceSupported() {
    co_return VerificationReply<bool>::success(false);
}

QCoro::Task<VerificationReply<bool>> NoVerification::canCheckBiometrics() {
    co_return VerificationReply<bool>::success(false);
}

QCoro::Task<VerificationReply<QList<BiometricKind>>> NoVerification::enrolledBiometrics() {
    co_return VerificationReply<QList<BiometricKind>>::success({});
}

QCoro::Task<VerificationReply<VerificationOutcome>>
NoVerification::verifyUser(VerificationRequest) {
    co_return VerificationReply<VerificationOutcome>::success(VerificationOutcome::Unavailable);
}

AppHarness::AppHarness(Options options)
    : m_options(std::move(options)) {
    if (m_options.vaultDocument) {
        m_store.setValue(QString(storekeys::local_vault), *m_options.vaultDocument);
        m_preferences.setBool(QString::fromLatin1(Preferences::kVaultSaved), true);
    }
    // A session needs both values; an email or a password alone is ignored.
    if (m_options.cloudEmail && m_options.cloudPassword) {
        m_store.setValue(QString(SyncRecords::kEmail), *m_options.cloudEmail);
        m_store.setValue(QString(SyncRecords::kPassword), *m_options.cloudPassword);
    }
    m_preferences.setBool(QString::fromLatin1(Preferences::kDarkMode), m_options.dark);

    m_texts = lookupAppLocalizations(QLocale(m_options.language));
    installQtTranslations(m_options.language);

    // The app's vault, as main() makes it.
    m_vault = std::make_unique<VaultSession>(m_store, m_preferences, m_options.api);
    // The factory receives plain pointers, so the objects behind them, including a verification or
    // cloud service passed in the options, must outlive it.
    m_screens = std::make_unique<ScreenFactory>(ScreenServices{
        .vault = m_vault.get(),
        .store = &m_store,
        .preferences = &m_preferences,
        .texts = m_texts.get(),
        .verification = m_options.verification ? m_options.verification : &m_verification,
        .api = m_options.api,
    });

    m_app = std::make_unique<KestrimAuthApp>(m_preferences);
    m_app->loadTheme();
}

// Defined here because the unique_ptr members hold types the header only declares. Members die in
// reverse order of declaration: the engine with its QML objects goes before the screens, texts,
// vault session and store it may still refer to.
AppHarness::~AppHarness() = default;

bool AppHarness::load() {
    if (!m_logoServer.isListening()) {
        std::fprintf(stderr, "could not start the loopback logo server\n");
        return false;
    }
    ServiceIconSettings icons;
    icons.brandIconBaseUrl = m_logoServer.brandIconBaseUrl();
    icons.faviconBaseUrl = m_logoServer.faviconBaseUrl();

    // Import path, logo provider, screens and the `app` property must be in place before load(),
    // which creates the QML objects that use them.
    m_engine.addImportPath(QStringLiteral("qrc:/"));
    installLogoProvider(m_engine, icons);
    ScreenFactory::install(m_engine, *m_screens);
    m_engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(m_app.get())}});
    m_engine.load(QUrl(QStringLiteral("qrc:/Kestrim/Shots/Main.qml")));
    if (m_engine.rootObjects().isEmpty()) {
        std::fprintf(stderr, "could not load the window\n");
        return false;
    }
    m_window = qobject_cast<QQuickWindow*>(m_engine.rootObjects().constFirst());
    QObject* gate = m_window ? m_window->findChild<QObject*>(QStringLiteral("gate")) : nullptr;
    // A missing window, a missing gate and a gate without an item all end as null here, so the one
    // check below covers them.
    m_gateItem = gate ? gate->property("item").value<QQuickItem*>() : nullptr;
    if (!m_gateItem) {
        std::fprintf(stderr, "the window has no screen\n");
        return false;
    }
    // The unlock gate shows the home screen once it has opened; a window without a gate shows
    // it at once.
    const QQmlProperty homeOfGate(m_gateItem, QStringLiteral("homeScreen"));
    // Connected before the first look, so a change cannot slip in between. The method is found by
    // its signature string, which works only while findHomeScreen() stays Q_INVOKABLE.
    if (homeOfGate.isValid())
        homeOfGate.connectNotifySignal(this, staticMetaObject.indexOfMethod("findHomeScreen()"));
    findHomeScreen();
    if (!m_home && !homeOfGate.isValid()) {
        std::fprintf(stderr, "the window has no home screen\n");
        return false;
    }
    return true;
}

void AppHarness::findHomeScreen() {
    // Each change notification comes here, but only the first home screen found is kept and
    // announced.
    if (m_home)
        return;
    auto* item = m_gateItem->property("homeScreen").value<QQuickItem*>();
    if (!item && m_gateItem->property("controller").value<HomeScreen*>())
        item = m_gateItem;
    auto* home = item ? item->property("controller").value<HomeScreen*>() : nullptr;
    if (!home)
        return;
    m_homeItem = item;
    m_home = home;
    // The screen reads its vault on a later turn of the event loop, so no card has read the
    // clock yet.
    if (m_options.fixedTimeMs) {
        const std::int64_t now = *m_options.fixedTimeMs;
        m_home->setClock([now] { return now; });
    }
    // If the gate is already open, this fires inside load(); connect beforehand or check
    // homeScreen() afterwards.
    emit homeScreenReady();
}

} // namespace kestrim::shots
