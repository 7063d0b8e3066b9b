#pragma once

#include <memory>

#include "cloud/api_client.h"
#include "support/https_test_server.h"
#include "ui/services.h"

namespace uitest {

// The fake cloud service on loopback and the client the screens reach it through (also set as
// the screens' service).
struct CloudTestService {
    testsupport::FakeCloudService service;
    std::unique_ptr<kestrim::ApiClient> client;

    bool start() {
        if (!service.listen())
            return false;
        client = std::make_unique<kestrim::ApiClient>(service.settings());
        kestrim::Services::instance().api = client.get();
        return true;
    }
};

} // namespace uitest
