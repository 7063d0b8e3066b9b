#pragma once

#include "platform/preferences.h"

#include <QHash>
#include <QString>
#include <optional>

namespace testsupport {

// Preferences kept in memory, so tests never touch the user's settings.
class MemoryPreferences : public kestrim::Preferences {
public:
    std::optional<bool> boolValue(const QString& key) const override {
        return values.contains(key) ? std::optional<bool>(values.value(key)) : std::nullopt;
    }
    bool setBool(const QString& key, bool value) override {
        if (failWrites)
            return false;
        values.insert(key, value);
        return true;
    }
    QHash<QString, bool> values;
    bool failWrites = false;
};

} // namespace testsupport
