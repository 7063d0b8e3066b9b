#pragma once

#include <QSettings>
#include <QString>
#include <optional>

namespace kestrim {

// The platform's preferences store (QSettings: the registry on Windows, an ini file under the
// user's configuration folder on Linux). Holds no secrets.
class Preferences {
public:
    static constexpr const char* kDarkMode = "dark_mode";
    // Set once a vault has been written to the secure store, so that a later "not found" can be
    // told apart from a first start (a locked keyring also answers "not found").
    static constexpr const char* kVaultSaved = "vault_saved";
    // Set while the local vault holds changes whose upload the cloud service has not confirmed.
    static constexpr const char* kCloudChangesPending = "cloud_changes_pending";
    // Seconds after which a copied code is cleared from the clipboard (0: never).
    static constexpr const char* kClipboardClearSeconds = "clipboard_clear_seconds";
    // Minutes without use after which the app locks again (0: never).
    static constexpr const char* kAutoLockMinutes = "auto_lock_minutes";

    virtual ~Preferences() = default;
    virtual std::optional<bool> boolValue(const QString& key) const;
    // Returns whether the value reached the store.
    virtual bool setBool(const QString& key, bool value);
    // A whole number; nullopt when absent or not a number.
    virtual std::optional<int> intValue(const QString& key) const;

private:
    mutable QSettings m_settings;
};

} // namespace kestrim
