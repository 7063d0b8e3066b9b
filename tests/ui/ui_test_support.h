#pragma once

#include "platform/preferences.h"
#include "ui/logo_cache.h"
#include "ui/service_icons.h"
#include "ui/services.h"

#include <QHash>
#include <QQmlContext>
#include <QQmlEngine>

namespace uitest {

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

// Engine set-up shared by the Qt Quick tests: the app's embedded modules, the screens' services
// from `support` (which must have `store`, `preferences` and `texts` members and is also exposed
// to QML as `TestSupport`), and logo requests sent to a closed loopback port so that they fail at
// once and cards show letter badges.
template <typename Support> void setUpQuickTestEngine(QQmlEngine& engine, Support& support) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    auto& services = kestrim::Services::instance();
    services.store = &support.store;
    services.preferences = &support.preferences;
    services.texts = &support.texts;
    kestrim::ServiceIconSettings logos;
    logos.brandIconBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    logos.faviconBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9/s2/favicons"));
    kestrim::installLogoProvider(engine, logos);
    engine.rootContext()->setContextProperty(QStringLiteral("TestSupport"), &support);
}

} // namespace uitest
