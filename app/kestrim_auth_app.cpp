/*
 * Carries the theme choice between the stored preference and the `dark` property, with
 * setThemeMode() signalling only real changes.
 */
#include "app/kestrim_auth_app.h"

#include "platform/preferences.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcApp, "kestrim.app")

namespace kestrim {

KestrimAuthApp::KestrimAuthApp(Preferences& preferences, QObject* parent)
    : QObject(parent)
    , m_preferences(preferences) {}

void KestrimAuthApp::loadTheme() {
    const bool dark =
        m_preferences.boolValue(QString::fromLatin1(Preferences::kDarkMode)).value_or(true);
    setThemeMode(dark ? ThemeMode::Dark : ThemeMode::Light);
}

void KestrimAuthApp::toggleTheme() {
    // Read before the switch, since dark() gives the opposite answer afterwards.
    const bool wasDark = dark();
    setThemeMode(wasDark ? ThemeMode::Light : ThemeMode::Dark);
    // The theme has already switched, so a failed write leaves it in effect.
    if (!m_preferences.setBool(QString::fromLatin1(Preferences::kDarkMode), !wasDark))
        qCWarning(lcApp) << "Could not remember the theme";
}

void KestrimAuthApp::setThemeMode(ThemeMode mode) {
    if (m_themeMode == mode)
        return;
    m_themeMode = mode;
    emit themeModeChanged();
}

} // namespace kestrim
