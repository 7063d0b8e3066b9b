#pragma once

#include "docs/screenshots/logo_fixture_server.h"
#include "platform/preferences.h"
#include "platform/user_verification.h"
#include "storage/memory_store.h"

#include <QHash>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class QQuickItem;
class QQuickWindow;

namespace kestrim {

class ApiClient;
class AppLocalizations;
class HomeScreen;
class ScreenFactory;
class VaultSession;
class KestrimAuthApp;

namespace shots {

// Preferences kept in memory only: nothing is read from or written to the user's settings.
class MemoryPreferences : public Preferences {
public:
    std::optional<bool> boolValue(const QString& key) const override;
    bool setBool(const QString& key, bool value) override;

private:
    QHash<QString, bool> m_values;
};

// A device without user verification: the unlock gate opens at once.
class NoVerification : public UserVerification {
public:
    QCoro::Task<VerificationReply<bool>> isDeviceSupported() override;
    QCoro::Task<VerificationReply<bool>> canCheckBiometrics() override;
    QCoro::Task<VerificationReply<QList<BiometricKind>>> enrolledBiometrics() override;
    QCoro::Task<VerificationReply<VerificationOutcome>> verifyUser(VerificationRequest) override;
};

// The app's window wired as its main() wires it, but offline and without the user's data: an
// in-memory store holding the given vault (and cloud session), in-memory preferences, the given
// language, a device without user verification, the logo services answered by a loopback server
// and the given cloud service. Needs a QGuiApplication.
class AppHarness : public QObject {
    Q_OBJECT

public:
    struct Options {
        bool dark = true;
        QString language = QStringLiteral("en");
        // Stored under `local_vault`; none means a first start with nothing stored.
        std::optional<QString> vaultDocument;
        // The home screen's clock, milliseconds since the epoch; none means the wall clock.
        std::optional<std::int64_t> fixedTimeMs;
        // The unlock gate's verification service; none means a device without one.
        UserVerification* verification = nullptr;
        // The cloud service the screens talk to; none means no cloud is set up.
        const ApiClient* api = nullptr;
        // A cloud session stored under `cloud_email` and `cloud_password`: the home screen
        // starts signed in and downloads the cloud vault.
        std::optional<QString> cloudEmail;
        std::optional<QString> cloudPassword;
    };

    explicit AppHarness(Options options);
    ~AppHarness() override;

    // Loads the window. False (with the reason on stderr) when it could not be loaded. The home
    // screen appears once the unlock gate has opened: see homeScreen() and homeScreenReady().
    bool load();

    QQmlApplicationEngine& engine() { return m_engine; }
    QQuickWindow* window() const { return m_window; }
    QQuickItem* homeScreenItem() const { return m_homeItem; }
    // Null until the gate has opened.
    HomeScreen* homeScreen() const { return m_home; }
    MemoryStore& store() { return m_store; }
    LogoFixtureServer& logoServer() { return m_logoServer; }

signals:
    // The home screen exists (its clock is already set); its vault is still being read.
    void homeScreenReady();

private:
    Q_INVOKABLE void findHomeScreen();

    Options m_options;
    MemoryStore m_store;
    MemoryPreferences m_preferences;
    NoVerification m_verification;
    std::unique_ptr<VaultSession> m_vault;
    std::unique_ptr<AppLocalizations> m_texts;
    std::unique_ptr<KestrimAuthApp> m_app;
    std::unique_ptr<ScreenFactory> m_screens;
    LogoFixtureServer m_logoServer;
    QQmlApplicationEngine m_engine;
    QQuickWindow* m_window = nullptr;
    QQuickItem* m_gateItem = nullptr;
    QQuickItem* m_homeItem = nullptr;
    HomeScreen* m_home = nullptr;
};

} // namespace shots
} // namespace kestrim
