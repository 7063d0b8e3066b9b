#include "server/http/http_front.h"

#include "server/common/log.h"
#include "server/http/verify_page.h"
#include "server/mail/messages.h"

#include <chrono>
#include <ctime>
#include <httplib.h>
#include <openssl/ssl.h>

namespace kestrim::sync {

namespace {

constexpr std::string_view kModule = "http";

// What the access log says about the request this thread is handling.
struct RequestNote {
    std::chrono::steady_clock::time_point start;
    std::string client;
    std::string action;
    std::string outcome;
};
thread_local RequestNote t_note;
// Set while this thread serves a connection beyond the limit: it is answered 503 and closed.
thread_local bool t_overloaded = false;

// The worker pool with a ceiling on accepted connections. Connections beyond it are answered
// by one extra thread with 503 and closed, so that a flood cannot queue up without bound.
class LimitedQueue : public httplib::TaskQueue {
public:
    LimitedQueue(int workers, int maxConnections, std::shared_ptr<std::atomic<int>> open)
        : m_pool(std::size_t(workers))
        , m_overflow(1)
        , m_max(maxConnections)
        , m_open(std::move(open)) {}

    void enqueue(std::function<void()> fn) override {
        if (m_open->fetch_add(1) >= m_max) {
            m_overflow.enqueue([fn = std::move(fn), open = m_open] {
                t_overloaded = true;
                fn();
                t_overloaded = false;
                open->fetch_sub(1);
            });
            return;
        }
        m_pool.enqueue([fn = std::move(fn), open = m_open] {
            fn();
            open->fetch_sub(1);
        });
    }

    void shutdown() override {
        m_pool.shutdown();
        m_overflow.shutdown();
    }

private:
    httplib::ThreadPool m_pool;
    httplib::ThreadPool m_overflow;
    int m_max;
    std::shared_ptr<std::atomic<int>> m_open;
};

void setJson(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    res.set_header("Cache-Control", "no-store");
    if (reply.retryAfterSeconds > 0)
        res.set_header("Retry-After", std::to_string(reply.retryAfterSeconds));
    res.set_content(reply.text(), "application/json");
    t_note.outcome = reply.outcome;
    if (!reply.action.empty())
        t_note.action = reply.action;
}

bool isFormContentType(const std::string& value) {
    std::string type = value.substr(0, value.find(';'));
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    for (char& c : type)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return type == "application/x-www-form-urlencoded";
}

std::int64_t wallClock() {
    return std::int64_t(std::time(nullptr));
}

} // namespace

HttpFront::HttpFront(AccountService& service, HttpSettings settings,
                     std::function<std::int64_t()> clock)
    : m_service(service)
    , m_settings(std::move(settings))
    , m_clock(clock ? std::move(clock) : wallClock)
    , m_open(std::make_shared<std::atomic<int>>(0)) {}

HttpFront::~HttpFront() = default;

std::string HttpFront::clientAddress(const std::string& peer, const std::string& forwardedFor,
                                     const std::vector<std::string>& trustedProxies) {
    const auto trusted = [&](const std::string& address) {
        for (const auto& proxy : trustedProxies)
            if (proxy == address)
                return true;
        return false;
    };
    if (forwardedFor.empty() || !trusted(peer))
        return peer;
    // The right-most address that no trusted proxy added is the client; anything left of it
    // was written by the client itself.
    std::string rest = forwardedFor;
    while (!rest.empty()) {
        const std::size_t comma = rest.rfind(',');
        std::string item = comma == std::string::npos ? rest : rest.substr(comma + 1);
        rest = comma == std::string::npos ? std::string() : rest.substr(0, comma);
        while (!item.empty() && item.front() == ' ')
            item.erase(item.begin());
        while (!item.empty() && item.back() == ' ')
            item.pop_back();
        if (item.empty())
            continue;
        if (!trusted(item))
            return item;
    }
    return peer;
}

std::string HttpFront::bind() {
    if (tls()) {
        auto server = std::make_unique<httplib::SSLServer>(m_settings.certFile.c_str(),
                                                           m_settings.keyFile.c_str());
        if (!server->is_valid())
            return "cannot use the TLS certificate " + m_settings.certFile + " with the key " +
                   m_settings.keyFile;
        SSL_CTX* context = server->ssl_context();
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    auto open = m_open;
    const int workers = m_settings.workers;
    const int maxConnections = m_settings.maxConnections;
    m_server->new_task_queue = [workers, maxConnections, open] {
        return new LimitedQueue(workers, maxConnections, open);
    };
    // SO_REUSEADDR only: httplib's default adds SO_REUSEPORT, which would let a second
    // instance start on a port in use and silently take half of its connections.
    m_server->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    m_server->set_read_timeout(m_settings.readTimeoutSeconds, 0);
    m_server->set_write_timeout(m_settings.writeTimeoutSeconds, 0);
    m_server->set_keep_alive_timeout(m_settings.idleTimeoutSeconds);
    m_server->set_keep_alive_max_count(100);
    m_server->set_payload_max_length(m_settings.maxBodyBytes);
    setUpRoutes();

    if (m_settings.port == 0) {
        m_port = m_server->bind_to_any_port(m_settings.host);
        if (m_port <= 0)
            return "cannot listen on " + m_settings.host;
    } else {
        if (!m_server->bind_to_port(m_settings.host, m_settings.port))
            return "cannot listen on " + m_settings.host + ":" + std::to_string(m_settings.port) +
                   " (in use, or not an address of this machine)";
        m_port = m_settings.port;
    }
    return {};
}

void HttpFront::setUpRoutes() {
    auto& server = *m_server;

    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        t_note = RequestNote{};
        t_note.start = std::chrono::steady_clock::now();
        t_note.client = clientAddress(req.remote_addr, req.get_header_value("X-Forwarded-For"),
                                      m_settings.trustedProxies);
        if (t_overloaded) {
            res.set_header("Connection", "close");
            setJson(res, Reply::error(code::ServerBusy, 1));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Read through a content reader: httplib's own form handling would refuse form bodies
    // over 8 KiB and parse them a second time.
    server.Post("/api.php", [this](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
        // Checked before the body is read: httplib reads a multipart body only through its
        // multipart reader, and the plain one fails on it.
        if (!isFormContentType(req.get_header_value("Content-Type"))) {
            Reply reply = Reply::error(code::InvalidRequest);
            reply.outcome += " (not a form)";
            res.set_header("Connection", "close"); // the body is left unread
            setJson(res, reply);
            return;
        }
        std::string body;
        const bool complete = reader([&](const char* data, std::size_t length) {
            body.append(data, length);
            return true;
        });
        if (!complete) {
            const bool tooLarge = res.status == 413 || body.size() >= m_settings.maxBodyBytes;
            res.set_header("Connection", "close");
            setJson(res, Reply::error(tooLarge ? code::RequestTooLarge : code::InvalidRequest));
            return;
        }
        const ClientContext client{t_note.client, req.get_header_value("Accept-Language"),
                                   m_clock()};
        setJson(res, m_service.handle(body, client));
    });

    server.Get("/verify", [this](const httplib::Request& req, httplib::Response& res) {
        const ClientContext client{t_note.client, req.get_header_value("Accept-Language"),
                                   m_clock()};
        const auto outcome = m_service.verifyEmail(req.get_param_value("token"), client);
        const Language language = languageFrom(client.acceptLanguage);
        switch (outcome) {
        case VerifyOutcome::Verified:
            res.status = 200;
            t_note.outcome = "verified";
            break;
        case VerifyOutcome::Invalid:
            res.status = 400;
            t_note.outcome = "invalid_token";
            break;
        case VerifyOutcome::RateLimited:
            res.status = 429;
            res.set_header("Retry-After", "60");
            t_note.outcome = "rate_limit";
            break;
        case VerifyOutcome::Failed:
            res.status = 500;
            t_note.outcome = "server_error";
            break;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Language", language == Language::German ? "de" : "en");
        res.set_content(verifyPage(outcome, language), "text/html; charset=utf-8");
    });

    server.Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
        const bool ok = m_service.store().ping();
        res.status = ok ? 200 : 503;
        res.set_header("Cache-Control", "no-store");
        res.set_content(nlohmann::json{{"status", ok ? "ok" : "unavailable"},
                                       {"store", m_service.store().backend()}}
                            .dump(),
                        "application/json");
        t_note.outcome = ok ? "ok" : "unavailable";
    });

    // Everything else, and httplib's own refusals (413 for a body over the limit, 400 for a
    // malformed request line): a JSON object like every other reply.
    const httplib::Server::HandlerWithResponse errorHandler = [](const httplib::Request&,
                                                                 httplib::Response& res) {
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        std::string_view errorCode = code::ServerError;
        if (res.status == 404 || res.status == 405)
            errorCode = code::NotFound;
        else if (res.status == 413)
            errorCode = code::RequestTooLarge;
        else if (res.status >= 400 && res.status < 500)
            errorCode = code::InvalidRequest;
        const int status = res.status;
        setJson(res, Reply::error(errorCode));
        res.status = status;
        if (status == 413)
            res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    };
    server.set_error_handler(errorHandler);

    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            logError(kModule, "request handler failed");
            setJson(res, Reply::error(code::ServerError));
        });

    // One line per request: never the body, the query (it may hold a token) or a header value.
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        const auto micros = t_note.start.time_since_epoch().count() == 0
                                ? 0
                                : std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - t_note.start)
                                      .count();
        std::string line = (t_note.client.empty() ? req.remote_addr : t_note.client) + " " +
                           req.method + " " + req.path;
        if (!t_note.action.empty())
            line += " action=" + t_note.action;
        line += " status=" + std::to_string(res.status);
        if (!t_note.outcome.empty())
            line += " result=" + t_note.outcome;
        char duration[32];
        std::snprintf(duration, sizeof duration, " %.1f ms", double(micros) / 1000.0);
        line += duration;
        logInfo(kModule, line);
        t_note = RequestNote{};
    });
}

void HttpFront::run() {
    logInfo(kModule, std::string(tls() ? "https" : "http") + " on " + m_settings.host + ":" +
                         std::to_string(m_port));
    m_server->listen_after_bind();
}

void HttpFront::stop() {
    if (m_server)
        m_server->stop();
}

bool HttpFront::running() const {
    return m_server && m_server->is_running();
}

} // namespace kestrim::sync
