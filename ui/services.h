#pragma once

namespace kestrim {

class SecretStore;
class Preferences;
class AppLocalizations;
class UserVerification;
class ApiClient;
class VaultSession;
class ActivityMonitor;
class SessionLockWatcher;

// The platform services the screens use, set up once by the application (or by a test)
// before any screen is created. Screens created from QML find them here.
struct Services {
    // The app's vault. A home screen made from QML without one (in a test) makes its own from
    // `store`, `preferences` and `api`.
    VaultSession* vault = nullptr;
    SecretStore* store = nullptr;
    Preferences* preferences = nullptr;
    const AppLocalizations* texts = nullptr;
    UserVerification* verification = nullptr;
    // The cloud service; absent when no endpoint is set up (cloud actions then fail).
    const ApiClient* api = nullptr;
    // What locks the unlock gate again once passed: time without use, and the desktop session
    // locking. Either may be absent.
    ActivityMonitor* activity = nullptr;
    SessionLockWatcher* sessionLock = nullptr;

    static Services& instance();
    // The catalogue; set up before any screen is made.
    static const AppLocalizations& requireTexts();
};

} // namespace kestrim
