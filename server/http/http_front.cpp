/*
 * Answers the HTTP requests of the service and records each answered one in the access log and the
 * request counts. bind() builds the TLS context, the router with its handlers and the connection
 * engine, in that order; run() and stop() then pass control to the engine. The engine calls
 * Router::serve with a stream, httplib parses and routes the request there, and the handlers turn
 * results of the account service into replies. Handlers and logger share two thread-local
 * variables, so one request must stay on one thread from routing to logging.
 */
#include "server/http/http_front.h"

#include "server/common/log.h"
#include "server/common/text.h"
#include "server/http/connection_engine.h"
#include "server/http/verify_page.h"
#include "server/mail/messages.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <httplib.h>
#include <map>
#include <mutex>
#include <openssl/ssl.h>
#include <tuple>

namespace kestrim::sync {

namespace {

constexpr std::string_view kModule = "http";

// What the access log says about the request this thread is handling.
struct RequestNote {
    // The epoch value marks a request that never reached the pre-routing handler; the logger then
    // reports 0.0 ms.
    std::chrono::steady_clock::time_point start;
    // The address found by clientAddress(), empty until the pre-routing handler has run.
    std::string client;
    // Filled by setJson() when the reply names an action, so /verify, /healthz and /metrics leave
    // it empty.
    std::string action;
    std::string outcome;
};
// Thread-local, so workers need no lock for it. It is reset both when a request is routed and
// after it is logged, because a thread serves many requests and must not carry one client's
// details into the next line.
thread_local RequestNote t_note;
// Set when the reply being written says "Connection: close".
thread_local bool t_closeAfter = false;

// Copies a Reply into the httplib response and, in the same step, its outcome into the note for
// the log. It overwrites the status, so a caller that needs another one must set it afterwards, as
// the error handler does.
void setJson(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    res.set_header("Cache-Control", "no-store");
    // Zero means no waiting time, and then no header is sent.
    if (reply.retryAfterSeconds > 0)
        res.set_header("Retry-After", std::to_string(reply.retryAfterSeconds));
    res.set_content(reply.text(), "application/json");
    t_note.outcome = reply.outcome;
    // A reply without an action keeps the one already noted.
    if (!reply.action.empty())
        t_note.action = reply.action;
}

// Compares the media type alone: "Application/X-WWW-Form-Urlencoded; charset=UTF-8" is cut at the
// semicolon, trimmed and lowercased, and matches. Without a semicolon the whole value is compared,
// and a missing header does not match.
bool isFormContentType(const std::string& value) {
    return asciiLower(trimmed(value.substr(0, value.find(';')))) ==
           "application/x-www-form-urlencoded";
}

// Seconds since the epoch, used when the constructor is given no clock of its own.
std::int64_t wallClock() {
    return std::int64_t(std::time(nullptr));
}

} // namespace

// Requests by path, action and status, for the metrics. Paths other than the service's own are
// counted as "other" and actions come from the fixed list, so the labels stay few; no label
// ever holds a client address or an account.
struct RequestCounts {
    // Guards counts: workers add to it through the logger while metricsText() walks it.
    std::mutex mutex;
    std::map<std::tuple<std::string, std::string, int>, std::uint64_t> counts;

    // Adds one to the entry for this combination, which the map creates at zero on first use. Two
    // unknown paths with the same action and status share one entry under "other".
    void add(const std::string& path, const std::string& action, int status) {
        static const std::string known[] = {"/api.php", "/verify", "/healthz", "/metrics"};
        const bool ours = std::find(std::begin(known), std::end(known), path) != std::end(known);
        std::lock_guard lock(mutex);
        ++counts[{ours ? path : "other", action, status}];
    }
};

// httplib's request parsing and routing, run on the streams of ConnectionEngine.
class Router : public httplib::Server {
public:
    // Handles one request on the stream and tells the engine through `close` whether the
    // connection must end. The flag is cleared first because the thread may have set it for an
    // earlier request; the logger, which runs inside process_request, sets it again if needed.
    bool serve(httplib::Stream& stream, bool closeAfter, bool& close) {
        t_closeAfter = false;
        const bool ok = process_request(stream, closeAfter, close, nullptr);
        // This can only add a close; a close that httplib has decided on stays.
        if (t_closeAfter)
            close = true; // e.g. a body left unread
        return ok;
    }
};

// Opens nothing yet: router, engine and TLS context stay null until bind(). The service is held by
// reference and must outlive this object.
HttpFront::HttpFront(AccountService& service, HttpSettings settings,
                     std::function<std::int64_t()> clock)
    : m_service(service)
    , m_settings(std::move(settings))
    , m_clock(clock ? std::move(clock) : wallClock)
    , m_counts(std::make_unique<RequestCounts>()) {}

HttpFront::~HttpFront() {
    // The engine goes first, since it was given the TLS context and a callback that uses the
    // router.
    m_engine.reset();
    if (m_tlsContext)
        SSL_CTX_free(m_tlsContext);
}

// Asks the engine and not the settings, where port 0 stands for any free port. Before bind() the
// result is 0.
int HttpFront::port() const {
    return m_engine ? m_engine->port() : 0;
}

// Walks the header from right to left, past the trusted proxies. With P1 and P2 trusted, peer P1
// and the header "a, b, P2", it skips P2 and returns b; a is never looked at.
std::string HttpFront::clientAddress(const std::string& peer, const std::string& forwardedFor,
                                     const std::vector<std::string>& trustedProxies) {
    // Plain string equality: address ranges or another spelling of the same address do not match.
    const auto trusted = [&](const std::string& address) {
        for (const auto& proxy : trustedProxies)
            if (proxy == address)
                return true;
        return false;
    };
    // Anyone can send this header, so it counts only when the peer itself is a trusted proxy.
    if (forwardedFor.empty() || !trusted(peer))
        return peer;
    // The right-most address that no trusted proxy added is the client; anything left of it
    // was written by the client itself.
    std::string rest = forwardedFor;
    // Each pass cuts the last item off `rest`, and without a comma empties it, so the loop ends.
    while (!rest.empty()) {
        const std::size_t comma = rest.rfind(',');
        std::string item = comma == std::string::npos ? rest : rest.substr(comma + 1);
        rest = comma == std::string::npos ? std::string() : rest.substr(0, comma);
        while (!item.empty() && item.front() == ' ')
            item.erase(item.begin());
        while (!item.empty() && item.back() == ' ')
            item.pop_back();
        // Skips the empty items of a list such as "a,,b".
        if (item.empty())
            continue;
        if (!trusted(item))
            return item;
    }
    // Reached when the header held only trusted proxies or empty items.
    return peer;
}

// Must succeed before run(), which uses the engine without checking for null. The router has to
// have its routes before the engine can bring it requests.
std::string HttpFront::bind() {
    // tls() looks at the certificate setting alone, so a certificate without a key file comes in
    // here and fails at loading the key.
    if (tls()) {
        const std::string problem = "cannot use the TLS certificate " + m_settings.certFile +
                                    " with the key " + m_settings.keyFile;
        m_tlsContext = SSL_CTX_new(TLS_server_method());
        if (!m_tlsContext)
            return problem;
        SSL_CTX_set_min_proto_version(m_tlsContext, TLS1_2_VERSION);
        SSL_CTX_set_options(m_tlsContext, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
        // SSL_write may now return after sending part of a buffer, so whoever writes must go on
        // with the rest.
        SSL_CTX_set_mode(m_tlsContext, SSL_MODE_ENABLE_PARTIAL_WRITE);
        // The last call checks that the key belongs to the certificate, so both must be loaded
        // before it. On failure the context stays in m_tlsContext and the destructor frees it.
        if (SSL_CTX_use_certificate_chain_file(m_tlsContext, m_settings.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_tlsContext, m_settings.keyFile.c_str(),
                                        SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(m_tlsContext) != 1)
            return problem;
    }
    m_router = std::make_unique<Router>();
    // The body limit and the idle timeout go to httplib here and to the engine below, from the
    // same settings, so that the two agree.
    m_router->set_payload_max_length(m_settings.maxBodyBytes);
    m_router->set_keep_alive_timeout(m_settings.idleTimeoutSeconds);
    setUpRoutes();

    EngineSettings engine;
    engine.host = m_settings.host;
    engine.port = m_settings.port;
    engine.workers = m_settings.workers;
    engine.maxConnections = m_settings.maxConnections;
    engine.readTimeoutSeconds = m_settings.readTimeoutSeconds;
    engine.requestTimeoutSeconds = m_settings.requestTimeoutSeconds;
    engine.writeTimeoutSeconds = m_settings.writeTimeoutSeconds;
    engine.idleTimeoutSeconds = m_settings.idleTimeoutSeconds;
    engine.maxBodyBytes = m_settings.maxBodyBytes;
    // The context is null for plain HTTP. The first callback brings a request to the router; the
    // second turns an error code into the same JSON text that the handlers send, without touching
    // the thread's note.
    m_engine = std::make_unique<ConnectionEngine>(
        engine, m_tlsContext,
        [this](httplib::Stream& stream, bool closeAfter, bool& close) {
            return m_router->serve(stream, closeAfter, close);
        },
        [](int, const std::string& errorCode) { return Reply::error(errorCode).text(); });
    return m_engine->bind();
}

// Registers the steps of a request: pre-routing fills the note, a route handler writes the reply,
// the error or exception handler fills in where none did, and the logger closes the note. The
// handlers capture `this`, so the router must not be used after this object is gone.
void HttpFront::setUpRoutes() {
    auto& server = *m_router;

    // Returning Unhandled lets httplib go on to the routes; this handler only prepares the note.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        t_note = RequestNote{};
        t_note.start = std::chrono::steady_clock::now();
        t_note.client = clientAddress(req.remote_addr, req.get_header_value("X-Forwarded-For"),
                                      m_settings.trustedProxies);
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
        // The receiver accepts every chunk, so an incomplete read comes from httplib: the limit
        // was reached or the stream failed.
        const bool complete = reader([&](const char* data, std::size_t length) {
            body.append(data, length);
            return true;
        });
        if (!complete) {
            // Tells the two causes apart. A read that breaks off after 100 bytes is an invalid
            // request; one marked 413, or that has already gathered maxBodyBytes, is too large.
            const bool tooLarge = res.status == 413 || body.size() >= m_settings.maxBodyBytes;
            // The unread rest of the body would otherwise be taken for the start of the next
            // request.
            res.set_header("Connection", "close");
            setJson(res, Reply::error(tooLarge ? code::RequestTooLarge : code::InvalidRequest));
            return;
        }
        // The address comes from the pre-routing handler on this same thread. The time is taken
        // after the body has arrived, so a slow upload does not make it stale.
        const ClientContext client{t_note.client, req.get_header_value("Accept-Language"),
                                   m_clock()};
        setJson(res, m_service.handle(body, client));
    });

    server.Get("/verify", [this](const httplib::Request& req, httplib::Response& res) {
        const ClientContext client{t_note.client, req.get_header_value("Accept-Language"),
                                   m_clock()};
        // A missing token arrives as an empty string and is left to verifyEmail() to judge.
        const auto outcome = m_service.verifyEmail(req.get_param_value("token"), client);
        const Language language = languageFrom(client.acceptLanguage);
        // Each case sets the status and the word for the log; the page is built once below for all
        // of them.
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
            // The outcome carries no waiting time, so a fixed minute is given.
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
        // The answer depends on the store alone, and a checker can go by the status without
        // reading the JSON.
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
        // The route handler has already written its own error, such as the 400 for a body that is
        // not a form; leave it as it is.
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        // Turns the status into an error code: 405 becomes NotFound, 414 becomes InvalidRequest,
        // and 503 keeps ServerError.
        std::string_view errorCode = code::ServerError;
        if (res.status == 404 || res.status == 405)
            errorCode = code::NotFound;
        else if (res.status == 413)
            errorCode = code::RequestTooLarge;
        else if (res.status >= 400 && res.status < 500)
            errorCode = code::InvalidRequest;
        // setJson() puts the status of the Reply in place, so httplib's own is kept and restored:
        // a 405 stays a 405 although its body carries the NotFound code.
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
            // The text of the exception goes neither to the log nor to the client.
            logError(kModule, "request handler failed");
            setJson(res, Reply::error(code::ServerError));
        });

    if (m_settings.metrics)
        server.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            // The logger counts a request after its reply is made, so this one is not yet in its
            // own output.
            res.set_content(metricsText(), "text/plain; version=0.0.4; charset=utf-8");
            t_note.outcome = "ok";
        });

    // One line per request: never the body, the query (it may hold a token) or a header value.
    server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        m_counts->add(req.path, t_note.action, res.status);
        // Carries the decision from any handler to Router::serve, which runs on this thread and
        // cannot see the response.
        if (res.get_header_value("Connection") == "close")
            t_closeAfter = true;
        // Without this test a request that was never routed would show the time since the clock's
        // epoch.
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
        // One decimal place: 1234 microseconds are written as " 1.2 ms".
        char duration[32];
        std::snprintf(duration, sizeof duration, " %.1f ms", double(micros) / 1000.0);
        line += duration;
        logInfo(kModule, line);
        t_note = RequestNote{};
    });
}

// Builds the text anew on each call. The values are read one after another, so they are not a
// snapshot of a single moment.
std::string HttpFront::metricsText() const {
    std::string out;
    // Writes the help, type and value lines of a counter that has no labels.
    const auto counter = [&](const char* name, const char* help, std::uint64_t value) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n" +
               name + " " + std::to_string(value) + "\n";
    };
    out += "# HELP kestrim_sync_requests_total Requests answered, by path, API action and HTTP "
           "status.\n# TYPE kestrim_sync_requests_total counter\n";
    {
        // Held for the loop only; requests being logged wait for it meanwhile.
        std::lock_guard lock(m_counts->mutex);
        for (const auto& [key, value] : m_counts->counts) {
            const auto& [path, action, status] = key;
            // Label values are written without escaping, so paths and actions must stay free of
            // quotes, backslashes and line breaks.
            out += "kestrim_sync_requests_total{path=\"";
            out += path;
            out += "\",action=\"";
            out += action;
            out += "\",status=\"" + std::to_string(status) + "\"} ";
            out += std::to_string(value) + "\n";
        }
    }
    counter("kestrim_sync_argon2_checks_total", "Argon2id password checks run.",
            m_service.hasher().verifications());
    counter("kestrim_sync_credential_cache_hits_total",
            "Password checks answered from the credential cache instead.", m_service.cacheHits());
    counter("kestrim_sync_lockouts_total",
            "Locks set: a client after its failed checks, or an account's unknown addresses "
            "after its ceiling.",
            m_service.lockouts());
    counter("kestrim_sync_mails_queued_total", "Mails queued for sending.",
            m_service.mail().queued());
    counter("kestrim_sync_mails_failed_total", "Mails dropped or refused by the mail server.",
            m_service.mail().failed());
    counter("kestrim_sync_connections_refused_total",
            "Connections answered without a worker: beyond the connection limit, or refused "
            "framing.",
            m_engine ? m_engine->refused() : 0);
    counter("kestrim_sync_requests_timed_out_total",
            "Connections closed because their request did not arrive in time.",
            m_engine ? m_engine->timedOut() : 0);
    return out;
}

// Blocks in the engine until stop() is called from another thread.
void HttpFront::run() {
    logInfo(kModule, std::string(tls() ? "https" : "http") + " on " + m_settings.host + ":" +
                         std::to_string(port()));
    m_engine->run();
}

// Does nothing before bind(), when there is no engine yet.
void HttpFront::stop() {
    if (m_engine)
        m_engine->stop();
}

bool HttpFront::running() const {
    return m_engine && m_engine->running();
}

} // namespace kestrim::sync
