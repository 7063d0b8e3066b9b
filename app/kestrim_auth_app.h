#pragma once

#include <QObject>

namespace kestrim {

class Preferences;

// The application object: owns the theme choice (light or dark, remembered between runs).
class KestrimAuthApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY themeModeChanged)

public:
    enum class ThemeMode { Light, Dark };

    explicit KestrimAuthApp(Preferences& preferences, QObject* parent = nullptr);

    ThemeMode themeMode() const { return m_themeMode; }
    bool dark() const { return m_themeMode == ThemeMode::Dark; }

    // Applies the remembered theme; dark when nothing is stored yet.
    void loadTheme();
    // Flips the theme and remembers the choice.
    Q_INVOKABLE void toggleTheme();

signals:
    void themeModeChanged();

private:
    void setThemeMode(ThemeMode mode);

    Preferences& m_preferences;
    ThemeMode m_themeMode = ThemeMode::Light;
};

} // namespace kestrim
