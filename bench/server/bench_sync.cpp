// Load on a real kestrim-sync process over HTTPS on loopback: `fetch` or `sync` of a 50 KB
// vault from concurrent clients, each request on a fresh TLS connection (as the app does) or
// on kept-alive connections. Accounts are seeded straight into the database with one
// precomputed password hash. Prints requests per second and p50/p99 latency.
//
//   bench_sync --database-url=URL --accounts=N [--clients=50] [--requests=20] [--op=fetch|sync]
//              [--pattern=random|device|first] [--keep-alive] [--seed-only | --no-seed]
//              [--server-prefix="valgrind …"] [--server-arg=--workers=64 …]
//
// Patterns: `random` picks an account at random for each request; `device` gives each client
// one account and sends one unmeasured request first, so that every measured request is a
// repeat by a known device; `first` uses each account once, so every request is its account's
// first. Also prints the service's CPU time per request (user + system, from /proc).
#include "server/accounts/password_hasher.h"
#include "server/common/crypto.h"
#include "server/protocol/form.h"
#include "server/store/sql_store.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <httplib.h>
#include <iostream>
#include <netinet/in.h>
#include <random>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kestrim::sync;
using Clock = std::chrono::steady_clock;

namespace {

// Seeding hashes this and every request sends it, so a database seeded with another password fails
// under --no-seed.
const std::string kPassword = "bench password 1";
// Length of the vault as Base64 text, not of the bytes under it.
constexpr std::size_t kVaultBytes = 50 * 1024;
constexpr std::size_t kActiveAccounts = 1000; // the accounts the clients use (with a vault)

// The defaults hold for arguments that are not given; only databaseUrl has to be set. A pattern
// other than "device" or "first" runs as "random".
struct Options {
    std::string databaseUrl;
    std::size_t accounts = 1000;
    int clients = 50;
    int requests = 20; // per client
    std::string op = "fetch";
    std::string pattern = "random";
    bool keepAlive = false;
    bool seed = true;
    bool seedOnly = false;
    std::string serverPrefix;
    std::vector<std::string> serverArgs;
};

// Seeding and requests both name accounts through this function, so index i means the same account
// in both.
std::string email(std::size_t i) {
    return "user" + std::to_string(i) + "@bench.example";
}

std::string randomVault() {
    // Three bytes become four Base64 characters: 38,400 random bytes give exactly 51,200
    // characters, with no padding.
    std::string out = base64(randomBytes(kVaultBytes * 3 / 4));
    return out;
}

// Accounts user0..user<N-1>, all with one hash of kPassword (default Argon2id parameters);
// the first kActiveAccounts hold a 50 KB vault.
void seed(const Options& options) {
    // The store is opened first to bring the schema up to date, as the statements below need its
    // tables.
    auto store = openStore(options.databaseUrl, "");
    store->migrate();
    // Argon2id is slow by design, so it runs once and the hash is reused for every row.
    const std::string hash = PasswordHasher(Argon2Params{}).hash(kPassword);
    const std::string vault = randomVault();
    const std::string iv = base64(randomBytes(16));
    // The SQLite connection takes what follows the seven characters of "sqlite:", the PostgreSQL
    // one the whole URL.
    std::unique_ptr<SqlConnection> db = options.databaseUrl.starts_with("sqlite:")
                                            ? openSqliteConnection(options.databaseUrl.substr(7))
                                            : openPostgresConnection(options.databaseUrl);
    // Empties the database of its accounts, whoever made them, so point the URL at one kept for
    // benchmarks or pass --no-seed.
    db->executeScript("DELETE FROM tokens; DELETE FROM lockouts; DELETE FROM rate_limits;"
                      " DELETE FROM known_clients;"
                      " DELETE FROM accounts");
    const auto started = Clock::now();
    // One transaction for all rows; committing each insert by itself would make large seeds far
    // slower.
    db->begin();
    for (std::size_t i = 0; i < options.accounts; ++i) {
        // Accounts from index 1000 on get a null vault and iv. No client signs in to them; they
        // only make the table larger.
        const bool active = i < kActiveAccounts;
        db->execute("INSERT INTO accounts (email_key, email, password_hash, verified, vault, iv,"
                    " created_at) VALUES ($1, $1, $2, 1, $3, $4, 0)",
                    {email(i), hash, active ? SqlValue(vault) : SqlValue(),
                     active ? SqlValue(iv) : SqlValue()});
    }
    db->commit();
    std::printf("seeded %zu accounts in %.1f s\n", options.accounts,
                std::chrono::duration<double>(Clock::now() - started).count());
}

// Returns the child's process id, which main uses to read CPU time and to stop it. With a prefix
// such as valgrind, it is the id of the prefix program as started.
pid_t startServer(const Options& options, int port) {
    std::vector<std::string> argv;
    if (!options.serverPrefix.empty()) {
        // Split at white space only: quotes in the prefix are not understood, so an argument
        // cannot contain a space.
        std::istringstream words(options.serverPrefix);
        for (std::string word; words >> word;)
            argv.push_back(word);
    }
    argv.push_back(KESTRIM_SYNC_BINARY);
    argv.push_back("--listen=127.0.0.1:" + std::to_string(port));
    argv.push_back("--tls-cert=" KESTRIM_TEST_SERVER_CERT_FILE);
    argv.push_back("--tls-key=" KESTRIM_TEST_SERVER_KEY_FILE);
    argv.push_back("--database-url=" + options.databaseUrl);
    argv.push_back("--rate-limit=0");
    argv.push_back("--mail-rate-limit=0");
    argv.push_back("--access-log=off");
    for (const auto& arg : options.serverArgs)
        argv.push_back(arg);
    const pid_t pid = fork();
    if (pid == 0) {
        // execvp wants a null-terminated array of pointers. They point into the strings of argv,
        // which must stay unchanged until the call.
        std::vector<char*> raw;
        for (auto& arg : argv)
            raw.push_back(arg.data());
        raw.push_back(nullptr);
        execvp(raw[0], raw.data());
        // Reached only if execvp failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which could otherwise print the seeding line twice.
        _exit(127);
    }
    return pid;
}

// Certificates are verified against the test CA, so the URL uses the name localhost and a
// handshake includes that check. The 300-second timeouts let a slow, queued request be measured
// rather than cut off.
std::unique_ptr<httplib::Client> client(int port, bool keepAlive) {
    auto c = std::make_unique<httplib::Client>("https://localhost:" + std::to_string(port));
    c->set_ca_cert_path(KESTRIM_TEST_CA_FILE);
    c->enable_server_certificate_verification(true);
    c->set_keep_alive(keepAlive);
    c->set_read_timeout(300, 0);
    c->set_connection_timeout(300, 0);
    return c;
}

bool waitForServer(int port) {
    // 600 tries with 100 ms between them give the service at least a minute, which a start under a
    // slow prefix may need.
    for (int i = 0; i < 600; ++i) {
        auto c = client(port, false);
        if (auto result = c->Get("/healthz"); result && result->status == 200)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // start-up only
    }
    return false;
}

// User plus system CPU time of a process so far, in milliseconds.
double cpuMilliseconds(pid_t pid) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!file)
        return 0;
    char buffer[4096];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    buffer[n] = '\0';
    // Fields after the command name (which may hold spaces) start after the last ')'.
    const char* rest = std::strrchr(buffer, ')');
    if (!rest)
        return 0;
    // Skips the parenthesis and the space, so the first word read is field 3, the process state.
    // For "42 (a b) S 1" that is S, and the loop's i matches the field numbers of /proc stat: 14
    // is user time, 15 system time.
    std::istringstream fields(rest + 2);
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    // Clock ticks to milliseconds: at 100 ticks per second, 250 ticks are 2,500 ms.
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Takes the nearest measured value, without interpolation, from a sorted copy. For 100 values and
// p = 0.99, 0.99 * 99 + 0.5 = 98.51 picks index 98, the second largest.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Matches only the form name=value and returns the text after the sign, which may be
        // empty; "--clients" alone ends as an unknown argument.
        const auto value = [&](const char* name) -> std::optional<std::string> {
            const std::string prefix = std::string(name) + "=";
            if (arg.starts_with(prefix))
                return arg.substr(prefix.size());
            return std::nullopt;
        };
        if (auto v = value("--database-url"))
            options.databaseUrl = *v;
        else if (auto v = value("--accounts"))
            options.accounts = std::stoul(*v);
        else if (auto v = value("--clients"))
            options.clients = std::stoi(*v);
        else if (auto v = value("--requests"))
            options.requests = std::stoi(*v);
        else if (auto v = value("--op"))
            options.op = *v;
        else if (auto v = value("--pattern"))
            options.pattern = *v;
        else if (auto v = value("--server-prefix"))
            options.serverPrefix = *v;
        else if (auto v = value("--server-arg"))
            options.serverArgs.push_back(*v);
        else if (arg == "--keep-alive")
            options.keepAlive = true;
        else if (arg == "--no-seed")
            options.seed = false;
        else if (arg == "--seed-only")
            options.seedOnly = true;
        else {
            std::cerr << "bench_sync: unknown argument " << arg << '\n';
            return 2;
        }
    }
    if (options.databaseUrl.empty()) {
        std::cerr << "bench_sync: --database-url=sqlite:FILE or postgresql://… is required\n";
        return 2;
    }
    // Seeding ends before the service starts, so the two never compete for the database. With
    // --no-seed, an earlier run must have seeded at least the accounts that --accounts lets the
    // clients use.
    if (options.seed)
        seed(options);
    if (options.seedOnly)
        return 0;

    int port;
    {
        // A free port: bound, read and closed again before the service binds it.
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which asks the kernel for a free one;
        // getsockname then tells which it chose.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        close(probe);
    }
    const pid_t server = startServer(options, port);
    if (!waitForServer(port)) {
        std::cerr << "bench_sync: the service did not start\n";
        kill(server, SIGKILL);
        return 1;
    }

    // One vault and iv serve all sync requests. The client threads share them without a lock
    // because they only read them.
    const std::string vault = randomVault();
    const std::string iv = base64(randomBytes(16));
    // Clients stay within the accounts that hold a vault: 200 accounts give 200, 100,000 give
    // 1,000.
    const std::size_t active = std::min(options.accounts, kActiveAccounts);
    // The default 50 clients x 20 requests use up exactly 1,000 accounts; 51 clients would need
    // 1,020 and are refused. This also keeps nextFirst below active later on.
    if (options.pattern == "first" &&
        std::size_t(options.clients) * std::size_t(options.requests) > active) {
        std::cerr << "bench_sync: --pattern=first needs clients x requests <= " << active << '\n';
        kill(server, SIGKILL);
        return 2;
    }
    // Runs in many threads at once, so it must only read what it captures.
    const auto body = [&](const std::string& who) {
        std::vector<std::pair<std::string, std::string>> fields{
            {"action", options.op}, {"email", who}, {"password", kPassword}};
        if (options.op == "sync") {
            fields.emplace_back("vault", vault);
            fields.emplace_back("iv", iv);
        }
        return kestrim::sync::encodeForm(fields);
    };
    // Counts failed warm-up requests too, so a bad warm-up also shows in the exit code.
    std::atomic<int> errors{0};
    if (options.pattern == "device") {
        // Each device signs in once before the measurement.
        std::vector<std::thread> warmUp;
        warmUp.reserve(std::size_t(options.clients));
        // Client t uses account t % active here and in the measured loop; the two must agree for
        // the device to be known. With more clients than accounts, some share one.
        for (int t = 0; t < options.clients; ++t)
            warmUp.emplace_back([&, t] {
                auto result = client(port, false)
                                  ->Post("/api.php", body(email(std::size_t(t) % active)),
                                         "application/x-www-form-urlencoded");
                if (!result || result->status != 200)
                    ++errors;
            });
        for (auto& thread : warmUp)
            thread.join();
    }
    // Shared by all threads; the atomic increment hands each account out once.
    std::atomic<std::size_t> nextFirst{0};
    // Sized before the threads start, and each thread appends only to its own list, so no lock is
    // needed.
    std::vector<std::vector<double>> latencies(std::size_t(options.clients));
    std::vector<std::thread> threads;
    // Read after start-up and warm-up, so their CPU time is left out of the difference.
    const double cpuBefore = cpuMilliseconds(server);
    threads.reserve(std::size_t(options.clients));
    const auto started = Clock::now();
    for (int t = 0; t < options.clients; ++t) {
        threads.emplace_back([&, t] {
            // A fixed seed per client repeats the same choice of accounts in every run, while
            // different clients draw different sequences.
            std::mt19937 random(unsigned(t) * 7919u + 1);
            std::unique_ptr<httplib::Client> kept;
            if (options.keepAlive)
                kept = client(port, true);
            for (int r = 0; r < options.requests; ++r) {
                std::size_t account = random() % active;
                if (options.pattern == "device")
                    account = std::size_t(t) % active;
                else if (options.pattern == "first")
                    account = nextFirst++;
                const std::string request = body(email(account));
                // The request text is ready by now, but a fresh client is created inside the timed
                // span, so its connection and TLS handshake count. A kept client connects during
                // its first request, whose latency includes that once.
                const auto begin = Clock::now();
                auto fresh = options.keepAlive ? nullptr : client(port, false);
                auto result = (kept ? kept : fresh)
                                  ->Post("/api.php", request, "application/x-www-form-urlencoded");
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
                // Status 200 is not enough: the body must also contain this exact text, without a
                // space after the colon. A failed request still adds its latency to the figures.
                if (!result || result->status != 200 ||
                    result->body.find("\"success\":true") == std::string::npos)
                    ++errors;
                latencies[std::size_t(t)].push_back(ms);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Must be read before the service is stopped and reaped, after which its /proc entry is gone
    // and the reading would be 0.
    const double cpu = cpuMilliseconds(server) - cpuBefore;
    std::vector<double> all;
    for (const auto& list : latencies)
        all.insert(all.end(), list.begin(), list.end());

    // SIGTERM asks the service to end by itself, and waitpid blocks until it has, so no process is
    // left behind.
    kill(server, SIGTERM);
    int status = 0;
    waitpid(server, &status, 0);

    const std::string store = options.databaseUrl.starts_with("sqlite:") ? "sqlite" : "postgresql";
    // Requests per second use the wall time until the last client finished, failed requests
    // included. CPU per request can exceed the latency when the service works on several threads.
    std::printf("%-10s %7zu accounts  %-5s %-6s %-10s %4d clients  %6zu requests  %7.1f req/s  "
                "p50 %7.1f ms  p99 %7.1f ms  CPU %5.1f ms/request  errors %d\n",
                store.c_str(), options.accounts, options.op.c_str(), options.pattern.c_str(),
                options.keepAlive ? "keep-alive" : "fresh-TLS", options.clients, all.size(),
                double(all.size()) / seconds, percentile(all, 0.50), percentile(all, 0.99),
                all.empty() ? 0.0 : cpu / double(all.size()), errors.load());
    // One failed request is enough for exit code 1, so a calling script need not parse the line.
    return errors.load() == 0 ? 0 : 1;
}
