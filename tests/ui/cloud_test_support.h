#pragma once

#include "cloud/api_client.h"
#include "support/https_test_server.h"
#include "ui_test_support.h"

#include <QQmlEngine>
#include <memory>

namespace uitest {

// The fake cloud service on loopback and the client the screens reach it through.
struct CloudTestService {
    testsupport::FakeCloudService service;
    std::unique_ptr<kestrim::ApiClient> client;

    bool start() {
        if (!service.listen())
            return false;
        client = std::make_unique<kestrim::ApiClient>(service.settings());
        return true;
    }
};

// The Qt Quick tests' set-up: a `Support` (a CloudTestService with the members that
// setUpQuickTestEngine needs) whose service listens, exposed to the engine, and the screens'
// cloud service.
template <typename Support> std::unique_ptr<Support> setUpCloudQuickTest(QQmlEngine& engine) {
    auto support = std::make_unique<Support>();
    if (!support->start())
        qFatal("The fake cloud service could not listen on loopback");
    setUpQuickTestEngine(engine, *support).services().api = support->client.get();
    return support;
}

} // namespace uitest
