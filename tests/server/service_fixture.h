/*
 * Runs the HTTP front on its own thread inside the test process, so a test can send real requests
 * and also look straight into the store and the mail box. The constructor builds store, service
 * and front, binds, starts the thread and returns once the front reports that it runs. The
 * destructor stops the front and joins the thread. Clients take their scheme and port from the
 * live front.
 */
#pragma once

// A kestrim-sync front in this process on a free loopback port (HTTPS with the test CA's
// server certificate unless told otherwise), on a fresh SQLite store, with mails kept in a box.
#include "server/http/http_front.h"
#include "server_test_support.h"

#include <httplib.h>
#include <thread>

namespace synctest {

inline kestrim::sync::HttpSettings testHttpSettings(bool tls = true) {
    kestrim::sync::HttpSettings http;
    http.host = "127.0.0.1";
    // With 0 the system picks the port at bind time, so read it from RunningService::port(), not
    // from here.
    http.port = 0;
    if (tls) {
        http.certFile = KESTRIM_TEST_SERVER_CERT_FILE;
        http.keyFile = KESTRIM_TEST_SERVER_KEY_FILE;
    }
    http.workers = 4;
    http.maxConnections = 64;
    return http;
}

// The limits are far above what a test sends, so a burst of requests isn't refused.
inline kestrim::sync::AccountSettings testAccountSettings() {
    kestrim::sync::AccountSettings settings;
    settings.requestsPerMinute = 100000;
    settings.mailRequestsPerHour = 100000;
    return settings;
}

// Member order matters: store, queue and hasher are declared before the service that gets them,
// and the service before the front, so each outlives its user.
struct RunningService {
    QTemporaryDir dir;
    std::unique_ptr<kestrim::sync::Store> store;
    std::shared_ptr<MailBox> box = std::make_shared<MailBox>();
    kestrim::sync::MailQueue queue{std::make_unique<RecordingMailer>(box)};
    kestrim::sync::PasswordHasher hasher{kestrim::sync::Argon2Params{1, 64, 1}};
    std::unique_ptr<kestrim::sync::AccountService> service;
    std::unique_ptr<kestrim::sync::HttpFront> front;
    std::thread thread;

    explicit RunningService(kestrim::sync::AccountSettings accounts = testAccountSettings(),
                            kestrim::sync::HttpSettings http = testHttpSettings(),
                            const QString& backend = QStringLiteral("sqlite")) {
        store = freshStore(backend, dir);
        accounts.publicUrl = std::string(http.certFile.empty() ? "http" : "https") +
                             "://127.0.0.1"; // port added once known
        service = std::make_unique<kestrim::sync::AccountService>(*store, queue, hasher, accounts);
        front = std::make_unique<kestrim::sync::HttpFront>(*service, http);
        // Binding before the thread starts lets a failure end the test here with its reason.
        const std::string problem = front->bind();
        if (!problem.empty())
            qFatal("kestrim-sync front: %s", problem.c_str());
        thread = std::thread([this] { front->run(); });
        // Until the accept loop runs (it starts at once; this only waits for the thread).
        while (!front->running())
            std::this_thread::yield();
    }
    ~RunningService() {
        // join() waits for run() to return, so stop() has to come first; destroying a joinable
        // thread would end the program.
        front->stop();
        thread.join();
    }
    int port() const { return front->port(); }

    std::unique_ptr<httplib::Client> client() const {
        const std::string base =
            std::string(front->tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
        auto client = std::make_unique<httplib::Client>(base);
        client->set_ca_cert_path(KESTRIM_TEST_CA_FILE);
        client->enable_server_certificate_verification(true);
        client->set_keep_alive(false);
        client->set_read_timeout(60, 0);
        return client;
    }
    httplib::Result post(const std::string& body,
                         const std::string& contentType = "application/x-www-form-urlencoded",
                         const httplib::Headers& headers = {}) const {
        // Each post uses a new client. Without a connection the Result is false and holds no
        // response, so check it before reading the status.
        return client()->Post("/api.php", headers, body, contentType.c_str());
    }
    httplib::Result post(const Fields& fields) const { return post(encodeForm(fields)); }
};

} // namespace synctest
