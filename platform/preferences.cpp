/*
 * Reads settings as optionals, so a missing key stays distinct from a stored false or 0, and syncs
 * after each write so the returned status covers it.
 */
#include "platform/preferences.h"

namespace kestrim {

std::optional<bool> Preferences::boolValue(const QString& key) const {
    const QVariant value = m_settings.value(key);
    if (!value.isValid())
        return std::nullopt;
    return value.toBool();
}

bool Preferences::setBool(const QString& key, bool value) {
    m_settings.setValue(key, value);
    m_settings.sync();
    return m_settings.status() == QSettings::NoError;
}

std::optional<int> Preferences::intValue(const QString& key) const {
    bool ok = false;
    // An absent key gives an invalid QVariant, whose toInt() leaves `ok` false.
    const int value = m_settings.value(key).toInt(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace kestrim
