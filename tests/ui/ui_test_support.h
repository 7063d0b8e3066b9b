#pragma once

#include "support/memory_preferences.h"
#include "ui/logo_cache.h"
#include "ui/screen_factory.h"
#include "ui/service_icons.h"

#include <QQmlContext>
#include <QQmlEngine>

namespace uitest {

using MemoryPreferences = testsupport::MemoryPreferences;

// Engine set-up shared by the Qt Quick tests: the app's embedded modules, a screen factory (kept
// by the engine, returned for the test to add services) with the services of `support` (which
// must have `store`, `preferences` and `texts` members and is also exposed to QML as
// `TestSupport`), and logo requests sent to a closed loopback port so that they fail at once and
// cards show letter badges. Each home screen gets a vault of its own, read from `store`.
template <typename Support>
kestrim::ScreenFactory& setUpQuickTestEngine(QQmlEngine& engine, Support& support) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    auto* screens = new kestrim::ScreenFactory(
        kestrim::ScreenServices{
            .store = &support.store, .preferences = &support.preferences, .texts = &support.texts},
        &engine);
    kestrim::ScreenFactory::install(engine, *screens);
    kestrim::ServiceIconSettings logos;
    logos.brandIconBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    logos.faviconBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9/s2/favicons"));
    kestrim::installLogoProvider(engine, logos);
    engine.rootContext()->setContextProperty(QStringLiteral("TestSupport"), &support);
    return *screens;
}

} // namespace uitest
