// Load on a real kestrim-sync process over HTTPS on loopback: `fetch` or `sync` of a 50 KB
// vault from concurrent clients, each request on a fresh TLS connection (as the app does) or
// on kept-alive connections. Accounts are seeded straight into the database with one
// precomputed password hash. Prints requests per second and p50/p99 latency.
//
//   bench_sync --database-url=URL --accounts=N [--clients=50] [--requests=20] [--op=fetch|sync]
//              [--keep-alive] [--seed-only | --no-seed] [--server-prefix="valgrind …"]
//              [--server-arg=--workers=64 …]
#include "server/accounts/password_hasher.h"
#include "server/common/crypto.h"
#include "server/store/sql_store.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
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

const std::string kPassword = "bench password 1";
constexpr std::size_t kVaultBytes = 50 * 1024;
constexpr std::size_t kActiveAccounts = 1000; // the accounts the clients use (with a vault)

struct Options {
    std::string databaseUrl;
    std::size_t accounts = 1000;
    int clients = 50;
    int requests = 20; // per client
    std::string op = "fetch";
    bool keepAlive = false;
    bool seed = true;
    bool seedOnly = false;
    std::string serverPrefix;
    std::vector<std::string> serverArgs;
};

std::string email(std::size_t i) {
    return "user" + std::to_string(i) + "@bench.example";
}

std::string randomVault() {
    std::string out = base64(randomBytes(kVaultBytes * 3 / 4));
    return out;
}

// Accounts user0..user<N-1>, all with one hash of kPassword (default Argon2id parameters);
// the first kActiveAccounts hold a 50 KB vault.
void seed(const Options& options) {
    auto store = openStore(options.databaseUrl, "");
    store->migrate();
    const std::string hash = PasswordHasher(Argon2Params{}).hash(kPassword);
    const std::string vault = randomVault();
    const std::string iv = base64(randomBytes(16));
    std::unique_ptr<SqlConnection> db = options.databaseUrl.starts_with("sqlite:")
                                            ? openSqliteConnection(options.databaseUrl.substr(7))
                                            : openPostgresConnection(options.databaseUrl);
    db->executeScript("DELETE FROM tokens; DELETE FROM lockouts; DELETE FROM rate_limits;"
                      " DELETE FROM accounts");
    const auto started = Clock::now();
    db->begin();
    for (std::size_t i = 0; i < options.accounts; ++i) {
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

pid_t startServer(const Options& options, int port) {
    std::vector<std::string> argv;
    if (!options.serverPrefix.empty()) {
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
        std::vector<char*> raw;
        for (auto& arg : argv)
            raw.push_back(arg.data());
        raw.push_back(nullptr);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    return pid;
}

std::unique_ptr<httplib::Client> client(int port, bool keepAlive) {
    auto c = std::make_unique<httplib::Client>("https://localhost:" + std::to_string(port));
    c->set_ca_cert_path(KESTRIM_TEST_CA_FILE);
    c->enable_server_certificate_verification(true);
    c->set_keep_alive(keepAlive);
    c->set_read_timeout(300, 0);
    c->set_connection_timeout(300, 0);
    return c;
}

std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty())
            out += '&';
        out += name + "=";
        for (unsigned char c : value) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                out += char(c);
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
    }
    return out;
}

bool waitForServer(int port) {
    for (int i = 0; i < 600; ++i) {
        auto c = client(port, false);
        if (auto result = c->Get("/healthz"); result && result->status == 200)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // start-up only
    }
    return false;
}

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
    if (options.seed)
        seed(options);
    if (options.seedOnly)
        return 0;

    int port;
    {
        // A free port: bound, read and closed again before the service binds it.
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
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

    const std::string vault = randomVault();
    const std::string iv = base64(randomBytes(16));
    std::atomic<int> errors{0};
    std::vector<std::vector<double>> latencies(std::size_t(options.clients));
    std::vector<std::thread> threads;
    const auto started = Clock::now();
    for (int t = 0; t < options.clients; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(unsigned(t) * 7919u + 1);
            std::unique_ptr<httplib::Client> kept;
            if (options.keepAlive)
                kept = client(port, true);
            const std::size_t active = std::min(options.accounts, kActiveAccounts);
            for (int r = 0; r < options.requests; ++r) {
                const std::string who = email(random() % active);
                std::vector<std::pair<std::string, std::string>> fields{
                    {"action", options.op}, {"email", who}, {"password", kPassword}};
                if (options.op == "sync") {
                    fields.emplace_back("vault", vault);
                    fields.emplace_back("iv", iv);
                }
                const std::string body = form(fields);
                const auto begin = Clock::now();
                auto fresh = options.keepAlive ? nullptr : client(port, false);
                auto result = (kept ? kept : fresh)
                                  ->Post("/api.php", body, "application/x-www-form-urlencoded");
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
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
    std::vector<double> all;
    for (const auto& list : latencies)
        all.insert(all.end(), list.begin(), list.end());

    kill(server, SIGTERM);
    int status = 0;
    waitpid(server, &status, 0);

    const std::string store = options.databaseUrl.starts_with("sqlite:") ? "sqlite" : "postgresql";
    std::printf("%-10s %7zu accounts  %-5s %-10s %4d clients  %6zu requests  %7.1f req/s  "
                "p50 %7.1f ms  p99 %7.1f ms  errors %d\n",
                store.c_str(), options.accounts, options.op.c_str(),
                options.keepAlive ? "keep-alive" : "fresh-TLS", options.clients, all.size(),
                double(all.size()) / seconds, percentile(all, 0.50), percentile(all, 0.99),
                errors.load());
    return errors.load() == 0 ? 0 : 1;
}
