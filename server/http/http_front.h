#pragma once

#include "server/accounts/account_service.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using SSL_CTX = struct ssl_ctx_st;

namespace kestrim::sync {

class ConnectionEngine;
class Router;
struct RequestCounts;

struct HttpSettings {
    std::string host = "127.0.0.1";
    int port = 8443; // 0: any free port (tests)
    // Both set: HTTPS with this certificate chain and key (TLS 1.2 or newer). Both empty:
    // plain HTTP, which the settings allow on loopback only (behind a reverse proxy).
    std::string certFile;
    std::string keyFile;
    int workers = 16;               // requests handled at once
    int maxConnections = 256;       // open connections; more get 503
    int readTimeoutSeconds = 10;    // silence in the middle of a request
    int requestTimeoutSeconds = 10; // a whole request, headers and body, from its first byte
    int writeTimeoutSeconds = 10;
    int idleTimeoutSeconds = 5; // keep-alive connection without a request
    std::size_t maxBodyBytes = (4u << 20) + (64u << 10);
    // GET /metrics in the Prometheus text format; off: 404 like any unknown path.
    bool metrics = false;
    // Peers whose X-Forwarded-For names the client (exact IP addresses).
    std::vector<std::string> trustedProxies;
};

// The HTTP(S) side: POST /api.php, GET /verify, GET /healthz, GET /metrics when enabled; one
// access-log line per request.
// Connections are kept by ConnectionEngine; httplib parses and routes each whole request.
class HttpFront {
public:
    HttpFront(AccountService& service, HttpSettings settings,
              std::function<std::int64_t()> clock = nullptr);
    ~HttpFront();

    // Loads the certificate and binds the port; an empty string on success, else why not.
    std::string bind();
    int port() const;
    bool tls() const { return !m_settings.certFile.empty(); }
    // Serves until stop(); requests in flight are finished before it returns.
    void run();
    // Safe from any thread (a signal-waiting thread, a test).
    void stop();
    // Whether run() is accepting connections.
    bool running() const;

    // The client address for a request from `peer` with this X-Forwarded-For header.
    static std::string clientAddress(const std::string& peer, const std::string& forwardedFor,
                                     const std::vector<std::string>& trustedProxies);

    // The metrics text (what GET /metrics answers).
    std::string metricsText() const;

private:
    void setUpRoutes();

    AccountService& m_service;
    HttpSettings m_settings;
    std::function<std::int64_t()> m_clock;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<ConnectionEngine> m_engine;
    SSL_CTX* m_tlsContext = nullptr;
    std::unique_ptr<RequestCounts> m_counts;
};

} // namespace kestrim::sync
