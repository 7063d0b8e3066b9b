#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

using SSL_CTX = struct ssl_ctx_st;

namespace httplib {
class Stream;
}

namespace kestrim::sync {

struct EngineSettings {
    std::string host = "127.0.0.1";
    int port = 8443;                // 0: any free port
    int workers = 16;               // requests handled at once
    int maxConnections = 256;       // open connections; more are answered 503 and closed
    int readTimeoutSeconds = 10;    // silence in the middle of a request
    int requestTimeoutSeconds = 10; // a whole request: headers and body (and the TLS handshake)
    int writeTimeoutSeconds = 10;
    int idleTimeoutSeconds = 5; // kept-alive connection without a request
    std::size_t maxBodyBytes = 4u << 20;
    int keepAliveMaxRequests = 100;
};

// Connections, and who waits for whom. One thread accepts connections, does the TLS handshake
// and receives each request whole (headers and body) without blocking; only a request that has
// arrived completely is given to a worker. So a slow or silent client never holds a worker: it
// holds a few bytes of memory until its request's deadline closes it. Kept-alive connections
// wait for their next request in that thread as well, not in a worker, so 20 keep-alive
// clients and 16 workers leave nobody waiting for a worker that merely idles.
class ConnectionEngine {
public:
    // Handles one request read from `stream` and writes its reply. `closeAfter`: the connection
    // ends after this reply (the reply must say so); set `close` when it must end anyway.
    // False when the connection failed.
    using Serve = std::function<bool(httplib::Stream& stream, bool closeAfter, bool& close)>;
    // A complete reply for the cases this class answers itself (server_busy, refused framing):
    // status, error code, Retry-After seconds (0: none) -> JSON body.
    using Refusal = std::function<std::string(int status, const std::string& errorCode)>;

    ConnectionEngine(EngineSettings settings, SSL_CTX* tls, Serve serve, Refusal refusal);
    ~ConnectionEngine();
    ConnectionEngine(const ConnectionEngine&) = delete;
    ConnectionEngine& operator=(const ConnectionEngine&) = delete;

    // Binds and listens; an empty string on success, else why not.
    std::string bind();
    int port() const { return m_port; }
    // Serves until stop(): then stops accepting, finishes every request that has begun to
    // arrive (within its deadline) and every request in a worker, and returns.
    void run();
    void stop(); // from any thread
    bool running() const { return m_running.load(); }
    // Counts for monitoring: connections answered here without a worker (beyond the limit,
    // refused framing), and connections closed because their request did not arrive in time.
    std::uint64_t refused() const { return m_refused.load(); }
    std::uint64_t timedOut() const { return m_timedOut.load(); }

private:
    struct Connection;
    class BufferedStream;
    using Owned = std::unique_ptr<Connection>;

    void acceptAll();
    void receive(Connection& connection);
    // Hands the connection to a worker once its request is whole, or refuses it.
    void examine(Connection& connection);
    void refuse(Connection& connection, int status, const std::string& errorCode);
    void handOver(Connection& connection, bool whole);
    void watch(Owned connection);
    void close(Connection& connection);
    // Closes what has outlived its deadline; returns milliseconds to the next deadline.
    int sweep();
    void takeReturned();
    void workerLoop();
    void serveOne(Connection& connection, bool& keep);
    void wake();

    EngineSettings m_settings;
    SSL_CTX* m_tls;
    Serve m_serve;
    Refusal m_refusal;
    int m_listen = -1;
    int m_epoll = -1;
    int m_wake = -1;
    int m_port = 0;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_refused{0};
    std::atomic<std::uint64_t> m_timedOut{0};

    // The receiving thread's own connections.
    std::unordered_map<int, Owned> m_receiving;
    int m_open = 0; // every connection not yet closed (receiving, queued, in a worker)

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Owned> m_queue; // whole requests waiting for a worker
    std::vector<Owned> m_back; // from workers: kept alive, or to be closed
    int m_busy = 0;            // connections in workers
    bool m_workersEnd = false;
    std::vector<std::thread> m_workers;
};

} // namespace kestrim::sync
