// kestrim-sync: serves the sync API until SIGTERM or SIGINT, then finishes the requests in
// flight, sends the queued mails and exits 0. Exit 2 for a bad setting, 1 when the database,
// certificate or port cannot be used.
#include "server/app/admin.h"
#include "server/app/settings.h"
#include "server/common/log.h"
#include "server/http/http_front.h"

#include <condition_variable>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <thread>

// Turns the command line and environment into a command, opens and migrates the store, then runs
// one admin command or serves. Serving builds a chain in serve(): hasher and mail queue feed the
// account service, which feeds the HTTP front, whose run() holds the calling thread. Two helper
// threads work beside it, one waiting for a signal to stop the front, the other purging the store;
// they share a mutex, a condition variable and the stopping flag. Both are joined before the mail
// queue is flushed.
extern char** environ;

namespace {

using namespace kestrim::sync;

constexpr std::string_view kModule = "main";

// Splits at the first '=' only, so a value may itself contain '='. The prefix must stay the one
// envName() in settings.cpp builds, or parseCommand() finds nothing.
std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos && text.starts_with("KESTRIM_SYNC_"))
            out.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return out;
}

std::unique_ptr<Mailer> makeMailer(const ServerSettings& settings) {
    switch (settings.mailMode) {
    case MailMode::Folder:
        return makeFolderMailer(settings.mailFolder, settings.smtp.from);
    case MailMode::Smtp:
        return makeSmtpMailer(settings.smtp);
    case MailMode::Console:
        break;
    }
    return makeConsoleMailer(settings.smtp.from);
}

int serve(ServerSettings settings, std::unique_ptr<Store> store) {
    // Signals are taken by one thread with sigwait; every other thread has them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Must come before the objects and threads below: a new thread inherits its creator's mask,
    // and one with SIGTERM unblocked could let the default action end the process without the
    // orderly stop.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the peer has closed then fails with an error instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);

    // Destroyed in reverse order, so the front goes before the service it was given, and the
    // service before the queue and hasher.
    const PasswordHasher hasher(settings.argon2);
    MailQueue mail(makeMailer(settings));
    AccountService service(*store, mail, hasher, settings.accounts);
    HttpFront front(service, settings.http);
    // Done before any thread starts here, so this early return has nothing to join.
    if (const auto problem = front.bind(); !problem.empty()) {
        logError(kModule, problem);
        return 1;
    }
    if (!settings.publicUrlGiven && settings.http.port == 0) {
        // Port 0 took any free port: the links name the one it got.
        auto& url = settings.accounts.publicUrl;
        // parseCommand() put the port last, so an address ending in ":0" is kept through its last
        // colon and gets the real port, say 50123. This needs bind() to have run.
        url = url.substr(0, url.rfind(':') + 1) + std::to_string(front.port());
        service.setPublicUrl(url);
    }
    if (settings.mailMode == MailMode::Console)
        logWarning(kModule, "mails (verification links, reset tokens) are printed to standard "
                            "output; use --mail=smtp to send them");

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;

    std::thread signalThread([&] {
        int received = 0;
        sigwait(&signals, &received);
        logInfo(kModule, std::string("stopping on ") +
                             (received == SIGTERM ? "SIGTERM" : "SIGINT") +
                             "; finishing requests in flight");
        {
            // Set under the mutex, so the janitor cannot miss the wake-up between testing the flag
            // and going to sleep.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        front.stop();
    });

    // Expired tokens, lapsed locks and old counters go once a minute.
    std::thread janitor([&] {
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, std::chrono::minutes(1), [&] { return stopping; })) {
            // Released during the purge, so a slow database does not keep the signal thread from
            // setting the flag.
            lock.unlock();
            try {
                const auto now = std::int64_t(std::time(nullptr));
                store->purge(now, now - 3600);
            } catch (const std::exception& error) {
                logWarning(kModule, std::string("purge failed: ") + error.what());
            }
            lock.lock();
        }
    });

    logInfo(kModule, versionText().substr(0, versionText().size() - 1) + ": " +
                         (front.tls() ? "https://" : "http://") + settings.http.host + ":" +
                         std::to_string(front.port()) + "/api.php, store " + store->backend() +
                         ", verification links " + settings.accounts.publicUrl + "/verify");
    front.run();

    // run() returns after stop(); a listen failure returns early and still needs the threads.
    {
        std::lock_guard lock(mutex);
        // Without a signal the thread is still in sigwait; this SIGTERM, blocked and so left
        // pending, wakes it and lets join() return.
        if (!stopping)
            pthread_kill(signalThread.native_handle(), SIGTERM);
    }
    signalThread.join();
    janitor.join();
    mail.flush();
    logInfo(kModule, "stopped");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto parsed = parseCommand(arguments, environment());
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        std::cerr << "kestrim-sync: " << *problem << "\nkestrim-sync --help lists the settings.\n";
        return 2;
    }
    const auto& command = std::get<Command>(parsed);
    if (command.kind == CommandKind::Help) {
        std::cout << helpText();
        return 0;
    }
    if (command.kind == CommandKind::Version) {
        std::cout << versionText();
        return 0;
    }
    const auto& settings = command.settings;
    if (!settings.accessLog)
        setQuiet(true);
    std::unique_ptr<Store> store;
    try {
        store = openStore(settings.databaseUrl, settings.dataDir);
        const int version = store->migrate();
        if (command.kind != CommandKind::Admin)
            logInfo(kModule, store->backend() + " schema version " + std::to_string(version));
    } catch (const std::exception& error) {
        std::cerr << "kestrim-sync: " << error.what() << '\n';
        return 1;
    }
    if (command.kind == CommandKind::Admin)
        return runAdmin(*store, command.adminArguments, std::cout, std::cerr,
                        std::int64_t(std::time(nullptr)));
    try {
        // serve() takes its own copy of the settings, whose public URL it may change, and owns the
        // store until it returns.
        return serve(settings, std::move(store));
    } catch (const std::exception& error) {
        logError(kModule, error.what());
        return 1;
    }
}
