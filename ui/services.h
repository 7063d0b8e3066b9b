#pragma once

namespace kestrim {

class SecretStore;
class Preferences;
class AppLocalizations;
class UserVerification;

// The platform services the screens use, set up once by the application (or by a test)
// before any screen is created. Screens created from QML find them here.
struct Services {
    SecretStore* store = nullptr;
    Preferences* preferences = nullptr;
    const AppLocalizations* texts = nullptr;
    UserVerification* verification = nullptr;

    static Services& instance();
};

} // namespace kestrim
