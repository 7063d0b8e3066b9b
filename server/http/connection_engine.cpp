/*
 * Serves HTTP connections with one epoll thread and a pool of blocking workers. The epoll thread
 * accepts, does the handshake and buffers bytes until a request is whole (or declares too large a
 * body), then moves the connection into a queue. A worker serves it through a buffered stream and
 * puts it on a return list, and an eventfd wakes the epoll thread to watch or close it. A
 * connection has one owner at a time, so its fields need no lock; the mutex guards the queue, the
 * return list, the busy count and the end flag. bind() must succeed before run().
 */
#include "server/http/connection_engine.h"

#include "server/common/log.h"
#include "server/common/text.h"
#include "server/protocol/form.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrim::sync {

namespace {

constexpr std::string_view kModule = "http";
using Clock = std::chrono::steady_clock;
// Request line and headers; the app's are a few hundred bytes.
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// Connections beyond the limit are still accepted to be told 503, up to this many more; past
// that they are closed at once.
constexpr int kOverflow = 64;

// Clamped for poll(): a moment already past gives 0, a distant one 60000. Fractions are cut off,
// so 1.9 ms gives 1.
int millisecondsUntil(Clock::time_point when, Clock::time_point now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
    return int(std::clamp<long long>(ms, 0, 60'000));
}

// Covers the statuses refuse() is called with; 400 takes the default.
const char* reason(int status) {
    switch (status) {
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Bad Request";
    }
}

// For a family other than IPv4 and IPv6, `ip` becomes empty and `port` keeps its value.
void addressOf(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

} // namespace

// Moves by unique_ptr between the epoll thread and the workers. Whoever holds it may use the
// fields without a lock, because each transfer passes through m_mutex.
struct ConnectionEngine::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    bool handshaking = false;
    bool overloaded = false; // beyond the connection limit: answered 503
    std::string in;          // received and not yet consumed
    std::size_t used = 0;    // consumed by the worker's reads
    std::string peer;
    int peerPort = 0;
    std::string local;
    int localPort = 0;
    bool started = false;       // some of a request (or the handshake) is under way
    Clock::time_point deadline; // of that request
    Clock::time_point lastByte; // or since when idle
    bool continued = false;     // "100 Continue" sent for the current request
    bool whole = false;         // handed over with its request complete
    bool keep = false;          // from a worker: keep alive
    int served = 0;

    ~Connection() {
        if (ssl) {
            // Must come before the close below: the TLS session still writes to fd, and SSL_free()
            // does not close a descriptor set with SSL_set_fd().
            SSL_shutdown(ssl); // best effort: a close_notify if the socket takes it
            SSL_free(ssl);
        }
        if (fd >= 0)
            ::close(fd);
    }

    // Writes all of `data` or fails; waits for the socket up to `timeoutMs` at a time.
    bool sendAll(const char* data, std::size_t size, int timeoutMs) {
        // Stays put when the socket takes nothing, so a repeated SSL_write() gets the same pointer
        // and length, as OpenSSL demands by default.
        std::size_t done = 0;
        while (done < size) {
            ssize_t n;
            bool wantRead = false;
            if (ssl) {
                // SSL_get_error() also looks at this thread's error queue; an entry left by
                // another connection would pass for a failure of this one.
                ERR_clear_error();
                n = SSL_write(ssl, data + done, int(std::min<std::size_t>(size - done, 1 << 20)));
                if (n <= 0) {
                    const int error = SSL_get_error(ssl, int(n));
                    if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
                        return false;
                    // TLS may have to receive a record before it can go on writing; waiting for
                    // POLLOUT would then return at once and spin.
                    wantRead = error == SSL_ERROR_WANT_READ;
                    n = 0;
                }
            } else {
                // MSG_NOSIGNAL: writing to a connection the peer has closed gives an error here
                // instead of a SIGPIPE that ends the process.
                n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    if (errno != EAGAIN && errno != EWOULDBLOCK)
                        return false;
                    n = 0;
                }
            }
            done += std::size_t(n);
            // Waits only when nothing was taken. With a timeout of 0 poll() returns at once, so a
            // full socket buffer fails the call instead of blocking; the epoll thread relies on
            // this.
            if (done < size && n == 0) {
                pollfd waiting{fd, short(wantRead ? POLLIN : POLLOUT), 0};
                if (::poll(&waiting, 1, timeoutMs) <= 0)
                    return false;
            }
        }
        return true;
    }
};

// What httplib reads a request from: the bytes received before the hand-over, then (only for
// a request that was handed over incomplete) the socket, never past the request's deadline.
class ConnectionEngine::BufferedStream : public httplib::Stream {
public:
    BufferedStream(Connection& connection, const EngineSettings& settings)
        : m_c(connection)
        , m_settings(settings) {}

    bool is_readable() const override {
        // Bytes OpenSSL has already decrypted count too: the socket no longer shows them. The
        // socket itself is not asked.
        return m_c.used < m_c.in.size() || (m_c.ssl && SSL_pending(m_c.ssl) > 0);
    }
    bool is_writable() const override {
        pollfd waiting{m_c.fd, POLLOUT, 0};
        return ::poll(&waiting, 1, m_settings.writeTimeoutSeconds * 1000) > 0;
    }
    ssize_t read(char* ptr, size_t size) override {
        // Buffered bytes go first and may give a short read: with 500 received, 480 used and 100
        // asked for, 20 are returned and the socket is not touched.
        if (m_c.used < m_c.in.size()) {
            const std::size_t n = std::min(size, m_c.in.size() - m_c.used);
            std::memcpy(ptr, m_c.in.data() + m_c.used, n);
            m_c.used += n;
            return ssize_t(n);
        }
        for (;;) {
            if (m_c.ssl) {
                ERR_clear_error();
                const int n = SSL_read(m_c.ssl, ptr, int(std::min<size_t>(size, 1 << 20)));
                if (n > 0)
                    return n;
                const int error = SSL_get_error(m_c.ssl, n);
                // The peer's close_notify is an orderly end, reported as 0 like recv() does for a
                // plain socket; other TLS errors give -1.
                if (error == SSL_ERROR_ZERO_RETURN)
                    return 0;
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                    return -1;
            } else {
                const ssize_t n = ::recv(m_c.fd, ptr, size, 0);
                if (n >= 0)
                    return n;
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    return -1;
            }
            const auto now = Clock::now();
            // Checked before each wait, so waiting for a slow client ends at the request's
            // deadline however often a few bytes arrive.
            if (now >= m_c.deadline)
                return -1;
            pollfd waiting{m_c.fd, POLLIN, 0};
            // The shorter of the two limits: 3 s to the deadline and a read timeout of 10 s wait
            // 3000 ms.
            const int wait = std::min(millisecondsUntil(m_c.deadline, now),
                                      m_settings.readTimeoutSeconds * 1000);
            if (::poll(&waiting, 1, wait) <= 0)
                return -1;
        }
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!m_c.sendAll(ptr, size, m_settings.writeTimeoutSeconds * 1000)) {
            // Remembered until the request is over: after a partly written reply the connection
            // cannot carry another one, so serveOne() does not keep it.
            m_failed = true;
            return -1;
        }
        return ssize_t(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = m_c.peer;
        port = m_c.peerPort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = m_c.local;
        port = m_c.localPort;
    }
    socket_t socket() const override { return m_c.fd; }
    bool failed() const { return m_failed; }

private:
    Connection& m_c;
    const EngineSettings& m_settings;
    bool m_failed = false;
};

// A null `tls` means plain HTTP: acceptAll() then creates no TLS sessions. The context is not
// freed here, so it must outlive the engine.
ConnectionEngine::ConnectionEngine(EngineSettings settings, SSL_CTX* tls, Serve serve,
                                   Refusal refusal)
    : m_settings(std::move(settings))
    , m_tls(tls)
    , m_serve(std::move(serve))
    , m_refusal(std::move(refusal)) {}

// run() must have returned, since destroying threads that are not joined ends the process.
// Connections close their own sockets; -1 marks a descriptor that was never opened or that run()
// has closed.
ConnectionEngine::~ConnectionEngine() {
    m_receiving.clear();
    m_queue.clear();
    m_back.clear();
    for (int fd : {m_listen, m_epoll, m_wake})
        if (fd >= 0)
            ::close(fd);
}

std::string ConnectionEngine::bind() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(m_settings.port);
    const std::string where = m_settings.host + ":" + service;
    if (getaddrinfo(m_settings.host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        return "cannot listen on " + where + " (not an address of this machine)";
    std::string problem = "cannot listen on " + where +
                          " (in use, or not an address of this "
                          "machine)";
    // A host name can resolve to several addresses; the first one that both binds and listens is
    // used, and just that one.
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        // SO_REUSEADDR only: SO_REUSEPORT would let a second instance start on a port in use
        // and silently take half of its connections.
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1024) == 0) {
            m_listen = fd;
            break;
        }
        ::close(fd);
    }
    freeaddrinfo(found);
    if (m_listen < 0)
        return problem;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // With port 0 the system picks a free port; this is how port() learns which.
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&bound), &length);
    std::string ip;
    addressOf(bound, ip, m_port);
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    // Non-blocking, so that reading it can never stall the epoll thread.
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epoll < 0 || m_wake < 0)
        return "cannot set up the connection loop";
    epoll_event event{};
    // Level-triggered: a socket with something left to accept or read is reported again by the
    // next epoll_wait().
    event.events = EPOLLIN;
    event.data.fd = m_listen;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listen, &event);
    event.data.fd = m_wake;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
    return {};
}

// Several wakes before the next read add up to one event. None is lost by that, because
// takeReturned() empties the whole list.
void ConnectionEngine::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
}

void ConnectionEngine::stop() {
    // Set before the wake, so that the loop finds it when it comes round. Without an eventfd yet,
    // the flag alone makes a later run() end.
    m_stopping = true;
    if (m_wake >= 0)
        wake();
}

void ConnectionEngine::run() {
    for (int i = 0; i < m_settings.workers; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
    m_running = true;
    std::vector<epoll_event> events(256);
    for (;;) {
        // Run before each wait: it closes what has expired and tells how long the wait may last,
        // at most about a second.
        const int timeout = sweep();
        const int n = epoll_wait(m_epoll, events.data(), int(events.size()), timeout);
        for (int i = 0; i < n; ++i) {
            // Events carry the descriptor, not a pointer. A connection closed earlier in this
            // batch is simply not found, and if its number was reused, the new one gets a read
            // that finds nothing.
            const int fd = events[std::size_t(i)].data.fd;
            if (fd == m_listen) {
                acceptAll();
            } else if (fd == m_wake) {
                // Reading resets the counter; otherwise epoll would report the eventfd again at
                // once.
                std::uint64_t count = 0;
                [[maybe_unused]] const auto got = ::read(m_wake, &count, sizeof count);
            } else if (const auto found = m_receiving.find(fd); found != m_receiving.end()) {
                receive(*found->second);
            }
        }
        takeReturned();
        if (m_stopping) {
            if (m_listen >= 0) {
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listen, nullptr);
                ::close(m_listen);
                m_listen = -1;
            }
            // Connections without a request under way end now; the others get their
            // request finished.
            std::vector<Connection*> idle;
            // Collected first, because close() erases from the map this loop walks. A fresh plain
            // connection counts as started but is idle too while it has sent nothing.
            for (auto& [fd, connection] : m_receiving)
                if (!connection->started || (connection->in.empty() && !connection->handshaking))
                    idle.push_back(connection.get());
            for (Connection* connection : idle)
                close(*connection);
            // One lock for all four checks. A worker changes m_busy in the same locked step in
            // which it takes from m_queue or adds to m_back, so a connection in transit always
            // shows in one of them.
            std::lock_guard lock(m_mutex);
            if (m_receiving.empty() && m_queue.empty() && m_busy == 0 && m_back.empty())
                break;
        }
    }
    {
        // Set under the lock: a worker that has just found the flag false is then already waiting
        // when notify_all() comes, and cannot miss it.
        std::lock_guard lock(m_mutex);
        m_workersEnd = true;
    }
    m_ready.notify_all();
    for (auto& worker : m_workers)
        worker.join();
    m_workers.clear();
    m_running = false;
}

void ConnectionEngine::acceptAll() {
    // Takes as many connections as are waiting, until accept4() reports an error other than the
    // two passing ones.
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(m_listen, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // EAGAIN, or out of descriptors until some close
        }
        // With a limit of 256, connections are accepted normally while fewer than 256 are open,
        // marked overloaded from 256 to 319, and closed at once from 320.
        if (m_open >= m_settings.maxConnections + kOverflow) {
            ::close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->overloaded = m_open >= m_settings.maxConnections;
        int yes = 1;
        // Small writes leave at once instead of waiting for the client to acknowledge earlier
        // ones.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        addressOf(peer, connection->peer, connection->peerPort);
        sockaddr_storage local{};
        length = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        addressOf(local, connection->local, connection->localPort);
        if (m_tls) {
            connection->ssl = SSL_new(m_tls);
            // Leaving here destroys the connection and so closes fd; m_open has not counted it
            // yet.
            if (!connection->ssl)
                continue;
            SSL_set_fd(connection->ssl, fd);
            SSL_set_accept_state(connection->ssl);
            connection->handshaking = true;
        }
        const auto now = Clock::now();
        connection->started = true; // the handshake and the first request share one deadline
        connection->deadline = now + std::chrono::seconds(m_settings.requestTimeoutSeconds);
        connection->lastByte = now;
        // Counted once here and taken off once, by close() or takeReturned(). Moving to a worker
        // and back leaves it alone.
        ++m_open;
        watch(std::move(connection));
    }
}

// Takes both new connections and those a worker has given back.
void ConnectionEngine::watch(Owned connection) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = connection->fd;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection->fd, &event);
    // The object keeps its address when the unique_ptr moves into the map, so the reference stays
    // valid.
    Connection& c = *connection;
    m_receiving[c.fd] = std::move(connection);
    // Bytes of the next request may have come with the last one.
    if (c.started && !c.in.empty())
        examine(c);
}

// Reads what is there without blocking, then lets examine() decide. `c` may be gone on return, so
// callers must not use it again.
void ConnectionEngine::receive(Connection& c) {
    if (c.handshaking) {
        ERR_clear_error();
        // Usually takes several rounds: on WANT_READ or WANT_WRITE the state stays in the session
        // and the next event continues it.
        const int result = SSL_do_handshake(c.ssl);
        if (result != 1) {
            const int error = SSL_get_error(c.ssl, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                close(c);
            return;
        }
        // Goes straight on to reading: the first request may have arrived with the end of the
        // handshake and sit inside OpenSSL, where epoll cannot see it.
        c.handshaking = false;
    }
    // By default 16 KiB + 4 MiB = 4210688 bytes. The check follows the append, so the buffer can
    // exceed this by up to one read of 16 KiB.
    const std::size_t limit = kMaxHeaderBytes + m_settings.maxBodyBytes;
    char buffer[16384];
    bool got = false;
    bool ended = false; // the client has finished sending (closed, or half-closed)
    for (;;) {
        ssize_t n;
        if (c.ssl) {
            ERR_clear_error();
            n = SSL_read(c.ssl, buffer, int(sizeof buffer));
            if (n <= 0) {
                const int error = SSL_get_error(c.ssl, int(n));
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
                    break;
                ended = true; // closed by the peer, or a TLS failure
                break;
            }
        } else {
            n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n <= 0) {
                ended = true;
                break;
            }
        }
        c.in.append(buffer, std::size_t(n));
        got = true;
        if (c.in.size() > limit)
            break;
    }
    // Nothing new: either the peer has gone, or the event had no data for us, such as part of a
    // TLS record.
    if (!got) {
        if (ended)
            close(c);
        return;
    }
    const auto now = Clock::now();
    // The first bytes on a kept-alive connection start the deadline. Later bytes do not move it,
    // so a trickle cannot stretch a request; they only renew lastByte, which the silence limit
    // uses.
    if (!c.started) {
        c.started = true;
        c.deadline = now + std::chrono::seconds(m_settings.requestTimeoutSeconds);
    }
    c.lastByte = now;
    // examine() may hand the connection to a worker or close it: only what is still ours is
    // looked at afterwards.
    const int fd = c.fd;
    // Only compared, never followed: after examine() the object may be destroyed or in a worker's
    // hands.
    const Connection* self = &c;
    examine(c);
    const auto found = m_receiving.find(fd);
    if (found == m_receiving.end() || found->second.get() != self)
        return;
    if (c.in.size() > limit)
        refuse(c, 413, "request_too_large"); // more than a request can hold, still not whole
    else if (ended)
        close(c); // the request will never be whole
}

// Parses the headers from the start on each call and keeps no parsing state. It refuses the
// request, hands it over, or leaves the connection waiting for more bytes; in the first two cases
// `c` is no longer ours.
void ConnectionEngine::examine(Connection& c) {
    const std::size_t headerEnd = c.in.find("\r\n\r\n");
    if (headerEnd == std::string::npos) {
        if (c.in.size() > kMaxHeaderBytes)
            refuse(c, 431, "request_too_large");
        return;
    }
    if (c.overloaded) {
        refuse(c, 503, "server_busy");
        return;
    }
    // The framing of the body, from the headers (the request line is skipped).
    std::size_t lineStart = c.in.find("\r\n") + 2;
    std::optional<std::size_t> length;
    bool chunked = false;
    bool expectContinue = false;
    std::size_t expectLine = std::string::npos;
    std::size_t expectLineLength = 0;
    // The last header's line break begins at headerEnd. For "GET / HTTP/1.1", "Host: a" and the
    // blank line, headerEnd is 23: the loop starts at 16, moves on to 25 = headerEnd + 2 and
    // stops. So the search inside never fails.
    while (lineStart < headerEnd + 2) {
        const std::size_t lineEnd = c.in.find("\r\n", lineStart);
        const std::string_view line(c.in.data() + lineStart, lineEnd - lineStart);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            const std::string name = asciiLower(line.substr(0, colon));
            const std::string value = trimmed(line.substr(colon + 1));
            if (name == "content-length") {
                std::size_t n = 0;
                // Twelve digits at most: std::stoull() cannot overflow and throw, and the sum for
                // `total` below stays in range. Signs and an empty value fail as well.
                const bool digits = !value.empty() && value.size() <= 12 &&
                                    std::all_of(value.begin(), value.end(),
                                                [](char ch) { return ch >= '0' && ch <= '9'; });
                if (digits)
                    n = std::stoull(value);
                // Repeating the same length is accepted; two different ones leave the end of the
                // body open, and with it the start of the next request.
                if (!digits || (length && *length != n)) {
                    refuse(c, 400, "invalid_request");
                    return;
                }
                length = n;
            } else if (name == "transfer-encoding") {
                chunked = true;
            } else if (name == "expect") {
                expectContinue = asciiLower(value) == "100-continue";
                // Only noted here: erasing now would shift the text that headerEnd and lineStart
                // point into.
                expectLine = lineStart;
                expectLineLength = lineEnd + 2 - lineStart;
            }
        }
        lineStart = lineEnd + 2;
    }
    // The app sends Content-Length; a body of unknown length would have to be read by a
    // worker at the client's pace.
    if (chunked) {
        refuse(c, 411, "invalid_request");
        return;
    }
    // Without Content-Length the request has no body.
    const std::size_t body = length.value_or(0);
    if (body > m_settings.maxBodyBytes) {
        handOver(c, false); // answered 413 without the body, then closed
        return;
    }
    // Headers ending at 200 with a body of 50 bytes need 200 + 4 + 50 = 254 bytes in the buffer.
    std::size_t total = headerEnd + 4 + body;
    if (expectLine != std::string::npos) {
        // Answered here, so that the client sends its body to this thread and not to a
        // worker; httplib must not answer it a second time.
        c.in.erase(expectLine, expectLineLength);
        // "Expect: 100-continue" and its line break are 22 bytes, so 254 becomes 232. headerEnd is
        // out of date from here on.
        total -= expectLineLength;
        // Not sent when the body is already here. The line is gone from the buffer, so later calls
        // for this request do not come back to it.
        if (expectContinue && c.in.size() < total && !c.continued) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            c.continued = true;
            // Never waits: this thread serves every connection (the few bytes fit any socket
            // buffer; a client that has not made room for them is not worth waiting for).
            if (!c.sendAll(kContinue.data(), kContinue.size(), 0)) {
                close(c);
                return;
            }
        }
    }
    // Bytes past `total` belong to the next request and stay in the buffer; serveOne() leaves them
    // there for watch() to examine.
    if (c.in.size() >= total)
        handOver(c, true);
}

// Answers from the epoll thread and destroys `c`, so callers must return at once. A reply the
// socket does not take is dropped.
void ConnectionEngine::refuse(Connection& c, int status, const std::string& errorCode) {
    const std::string body = m_refusal(status, errorCode);
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                        "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n";
    if (status == 503)
        reply += "Retry-After: 1\r\n";
    reply +=
        "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    c.sendAll(reply.data(), reply.size(), 0); // never waits, as above
    ++m_refused;
    // Has to come before close(), which destroys c.peer.
    logInfo(kModule, c.peer + " status=" + std::to_string(status) + " result=" + errorCode +
                         (status == 503 ? " (connection limit)" : " (framing)"));
    close(c);
}

void ConnectionEngine::handOver(Connection& c, bool whole) {
    // Stops events first: from here a worker may read the socket, and the epoll thread must not
    // read from it as well.
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    auto found = m_receiving.find(c.fd);
    // Moved out before the erase, which would otherwise destroy the connection.
    Owned owned = std::move(found->second);
    m_receiving.erase(found);
    // Set before the push; once in the queue, the connection may already be in use by a worker.
    owned->whole = whole;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(owned));
    }
    m_ready.notify_one();
}

void ConnectionEngine::close(Connection& c) {
    // Comes before the erase, which closes the descriptor. Valid only for a connection in
    // m_receiving.
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    m_receiving.erase(c.fd); // destroys it
    --m_open;
}

int ConnectionEngine::sweep() {
    const auto now = Clock::now();
    // Upper bound of the wait. The millisecond added below makes up for the cut-off fraction: with
    // 0.4 ms left, a timeout of 0 would make the loop spin.
    int next = 1000;
    std::vector<Connection*> expired;
    for (auto& [fd, connection] : m_receiving) {
        Connection& c = *connection;
        Clock::time_point until;
        // Idle connections are measured from their last byte, requests by the earlier of two
        // limits: begun at 0 s with both limits 10 s and the last byte at 4 s, a request ends at
        // 10 s, not 14 s.
        if (!c.started)
            until = c.lastByte + std::chrono::seconds(m_settings.idleTimeoutSeconds);
        else
            until = std::min(c.deadline,
                             c.lastByte + std::chrono::seconds(m_settings.readTimeoutSeconds));
        if (until <= now)
            expired.push_back(&c);
        else
            next = std::min(next, millisecondsUntil(until, now) + 1);
    }
    // A second pass, because close() erases from the map walked above.
    for (Connection* c : expired) {
        // An idle connection running out is normal and neither counted nor logged.
        if (c->started) {
            ++m_timedOut;
            logInfo(kModule, c->peer + " request not received in time; connection closed");
        }
        close(*c);
    }
    return next;
}

void ConnectionEngine::takeReturned() {
    std::vector<Owned> back;
    {
        std::lock_guard lock(m_mutex);
        // Swapped out so the lock is released before the loop: watch() can lead to handOver(),
        // which takes the same mutex and would deadlock.
        back.swap(m_back);
    }
    for (auto& connection : back) {
        // While stopping, a kept connection that already holds bytes of a next request is still
        // watched, so that request can finish. The count is lowered here because close() expects
        // an entry in m_receiving.
        if (!connection->keep || (m_stopping && connection->in.empty())) {
            --m_open;
            continue; // destroyed: closed
        }
        watch(std::move(connection));
    }
}

void ConnectionEngine::workerLoop() {
    for (;;) {
        Owned connection;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [&] { return !m_queue.empty() || m_workersEnd; });
            // An empty queue after the wait means the end flag is set. Requests still queued are
            // served before a worker leaves.
            if (m_queue.empty())
                return;
            connection = std::move(m_queue.front());
            m_queue.pop_front();
            ++m_busy;
        }
        // Stays false when serving throws, so the connection is closed and the worker lives on.
        bool keep = false;
        try {
            serveOne(*connection, keep);
        } catch (const std::exception& error) {
            logError(kModule, std::string("connection failed: ") + error.what());
        }
        connection->keep = keep;
        {
            std::lock_guard lock(m_mutex);
            // From here the epoll thread owns the connection. Without the wake below it would sit
            // in the list until the next event or timeout.
            m_back.push_back(std::move(connection));
            --m_busy;
        }
        wake();
    }
}

// Runs one request and resets the per-request state, which must be done before the connection goes
// back to the epoll thread.
void ConnectionEngine::serveOne(Connection& c, bool& keep) {
    BufferedStream stream(c, m_settings);
    // With a limit of 100 requests, served is 99 at the hundredth, and 99 + 1 >= 100 makes that
    // reply the last. A request handed over incomplete also ends the connection, since its unread
    // body would be taken for the next request.
    const bool closeAfter =
        m_stopping || !c.whole || c.overloaded || c.served + 1 >= m_settings.keepAliveMaxRequests;
    bool close = false;
    const bool ok = m_serve(stream, closeAfter, close);
    ++c.served;
    keep = ok && !close && !closeAfter && !stream.failed();
    // Removes what the worker has read; anything left is the start of the next request.
    c.in.erase(0, c.used);
    c.used = 0;
    c.continued = false;
    c.whole = false;
    const auto now = Clock::now();
    // The idle time counts from the end of the reply, so a long-running request does not use it
    // up.
    c.lastByte = now;
    // Leftover bytes make the next request already begun, with a full deadline of its own;
    // otherwise the connection is idle.
    c.started = !c.in.empty();
    if (c.started)
        c.deadline = now + std::chrono::seconds(m_settings.requestTimeoutSeconds);
}

} // namespace kestrim::sync
