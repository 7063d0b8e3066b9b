/*
 * Builds the complete settings from one table of options, which drives the environment lookup, the
 * command line and the help text alike. Each table entry carries a setter that checks a value and
 * stores it, answering with an empty string or a message. parseCommand() runs the environment
 * values through these setters first and the command line second, so later values overwrite
 * earlier ones. Rules that involve several settings, and defaults that depend on others, come
 * after both passes, when the final values are known.
 */
#include "server/app/settings.h"

#include <charconv>
#include <functional>

namespace kestrim::sync {

namespace {

using Setter = std::function<std::string(ServerSettings&, const std::string&)>;

// One row of the table. The setter returns an empty string on success, else a message without the
// option's name, since parseCommand() puts the source in front of it.
struct Option {
    std::string name;  // without "--"
    std::string value; // placeholder for the help text
    std::string help;
    Setter set;
};

// Gives the variable for an option: "data-dir" becomes KESTRIM_SYNC_DATA_DIR. Only a to z are
// shifted, independent of the locale; digits stay, as in KESTRIM_SYNC_ARGON2_MEMORY_KIB.
std::string envName(const std::string& option) {
    std::string out = "KESTRIM_SYNC_";
    for (char c : option)
        out += c == '-' ? '_' : char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

// Returns an empty string when the whole text is a number from low to high, both included. Callers
// may use `out` only then, because a number outside the range has already been written to it.
std::string parseInt(const std::string& text, long long low, long long high, long long& out) {
    // from_chars takes no leading space or '+', and stops at the first character that does not
    // fit: "12x" parses as 12 but leaves `end` before the x, so it is refused. A number too big
    // for long long sets `error` and gets the same message.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return "'" + text + "' is not a whole number";
    if (out < low || out > high)
        return "'" + text + "' is outside " + std::to_string(low) + ".." + std::to_string(high);
    return {};
}

// A whole number from low to high into the setting that `field` picks.
template <typename Field>
requires std::is_invocable_v<Field, ServerSettings&> Setter integer(long long low, long long high,
                                                                    Field field) {
    // Captures by value, because the setter lives on in the static table long after this call has
    // returned.
    return [=](ServerSettings& s, const std::string& value) {
        long long n = 0;
        if (auto problem = parseInt(value, low, high, n); !problem.empty())
            return problem;
        // The field is touched only after the check, so a refused value leaves the setting as it
        // was. The cast adapts to the field's own type; the limits given in the table must
        // therefore fit that type.
        auto& target = field(s);
        target = static_cast<std::remove_reference_t<decltype(target)>>(n);
        return std::string();
    };
}

// Shorthand for a number in a nested group: two member pointers, such as the http group and its
// workers field, are turned into the field picker the overload above expects.
template <typename T>
Setter integer(long long low, long long high, T ServerSettings::*group, auto member) {
    // The `auto&` return type matters: with plain `auto` the picker would hand back a copy, and
    // the setter could not bind its reference to it.
    return integer(
        low, high, [=](ServerSettings & s) -> auto& { return (s.*group).*member; });
}

// Stores the value unchecked, an empty one included. For the mail folder, empty means that
// parseCommand() fills in the default.
Setter text(std::string ServerSettings::*member) {
    return [=](ServerSettings& s, const std::string& value) {
        s.*member = value;
        return std::string();
    };
}

// Compares text and resolves no names. An IPv6 address is expected without brackets, the way the
// listen setter stores it. The answer decides whether plain HTTP is allowed and whether a public
// URL can be derived.
bool isLoopback(const std::string& host) {
    return host == "localhost" || host.starts_with("127.") || host == "::1";
}

// Built once, on first use, and never changed afterwards, so the pointers findOption() returns
// stay valid. The order here is the order of the help text and of the environment pass. A setter
// should look at its own value only, since others may not have been applied yet.
const std::vector<Option>& options() {
    static const std::vector<Option> list = {
        {"listen", "HOST:PORT",
         "address and port to listen on (default 127.0.0.1:8443; [::1]:8443 for IPv6)",
         [](ServerSettings& s, const std::string& value) {
             std::string host;
             std::string port;
             // Brackets keep the colons of an IPv6 address apart from the one before the port. In
             // "[::1]:8443" the "]:" is at index 4, so the host is the 3 characters from index 1,
             // "::1", and the port starts at index 6.
             if (value.starts_with("[")) {
                 const auto close = value.find("]:");
                 if (close == std::string::npos)
                     return std::string("'" + value + "' is not HOST:PORT");
                 host = value.substr(1, close - 1);
                 port = value.substr(close + 2);
             } else {
                 // The last colon splits host and port: "localhost:8443" has it at index 9. A
                 // colon at index 0 would mean an empty host and is refused.
                 const auto colon = value.rfind(':');
                 if (colon == std::string::npos || colon == 0)
                     return std::string("'" + value + "' is not HOST:PORT");
                 host = value.substr(0, colon);
                 port = value.substr(colon + 1);
             }
             long long n = 0;
             // Port 0 is allowed and asks the system for a free port. Host and port are stored
             // together, after both have been accepted.
             if (auto problem = parseInt(port, 0, 65535, n); !problem.empty())
                 return "port " + problem;
             s.http.host = host;
             s.http.port = int(n);
             return std::string();
         }},
        {"tls-cert", "FILE", "TLS certificate chain (PEM); with --tls-key serves HTTPS",
         [](ServerSettings& s, const std::string& v) {
             s.http.certFile = v;
             return std::string();
         }},
        {"tls-key", "FILE", "private key of the TLS certificate (PEM)",
         [](ServerSettings& s, const std::string& v) {
             s.http.keyFile = v;
             return std::string();
         }},
        {"public-url", "URL",
         "how users reach the service, for the link in verification mails "
         "(default https://localhost:PORT, or http:// without TLS)",
         [](ServerSettings& s, const std::string& v) {
             if (!v.starts_with("https://") && !v.starts_with("http://"))
                 return std::string("'" + v + "' is not an http(s) URL");
             std::string url = v;
             // "/verify" is appended to this address later, so trailing slashes would be doubled
             // there.
             while (url.ends_with("/"))
                 url.pop_back();
             s.accounts.publicUrl = url;
             return std::string();
         }},
        {"data-dir", "DIR",
         "folder for the SQLite database and the mail folder "
         "(default ./kestrim-sync-data)",
         text(&ServerSettings::dataDir)},
        {"database-url", "URL",
         "postgresql://user@host:port/db for PostgreSQL, sqlite:FILE for another SQLite file "
         "(default: SQLite in the data folder)",
         [](ServerSettings& s, const std::string& v) {
             // Only the scheme is checked here; the rest is left to opening the store. An empty
             // value is accepted and means SQLite in the data folder, so an empty --database-url=
             // on the command line undoes one set in the environment.
             if (!v.empty() && !v.starts_with("postgresql://") && !v.starts_with("postgres://") &&
                 !v.starts_with("sqlite:"))
                 return std::string("must start with postgresql://, postgres:// or sqlite:");
             s.databaseUrl = v;
             return std::string();
         }},
        {"mail", "console|folder|smtp",
         "how mails go out: printed to standard output (default), written to the mail folder, "
         "or sent by SMTP",
         [](ServerSettings& s, const std::string& v) {
             // Matches exactly, case included: "SMTP" is refused rather than taken for the
             // default.
             if (v == "console")
                 s.mailMode = MailMode::Console;
             else if (v == "folder")
                 s.mailMode = MailMode::Folder;
             else if (v == "smtp")
                 s.mailMode = MailMode::Smtp;
             else
                 return std::string("must be console, folder or smtp");
             return std::string();
         }},
        {"mail-folder", "DIR", "folder for --mail=folder (default DATA-DIR/mail)",
         text(&ServerSettings::mailFolder)},
        {"mail-from", "ADDRESS", "sender address of mails (default kestrim-sync@localhost)",
         [](ServerSettings& s, const std::string& v) {
             // Checked at startup, so a bad sender address is reported before the service runs.
             if (!isUsableEmail(v))
                 return std::string("'" + v + "' is not a usable mail address");
             s.smtp.from = v;
             return std::string();
         }},
        {"smtp-host", "HOST", "SMTP server",
         [](ServerSettings& s, const std::string& v) {
             s.smtp.host = v;
             return std::string();
         }},
        {"smtp-port", "PORT", "SMTP port (default 587 for starttls, 465 for tls, 25 for none)",
         integer(1, 65535, &ServerSettings::smtp, &SmtpSettings::port)},
        {"smtp-security", "starttls|tls|none",
         "STARTTLS required (default), implicit TLS, or none (a relay on this machine only)",
         [](ServerSettings& s, const std::string& v) {
             // The default SMTP port follows from this choice, but is worked out in
             // parseCommand(), because --smtp-port may come before or after this option.
             if (v == "starttls")
                 s.smtp.security = SmtpSecurity::StartTls;
             else if (v == "tls")
                 s.smtp.security = SmtpSecurity::Tls;
             else if (v == "none")
                 s.smtp.security = SmtpSecurity::None;
             else
                 return std::string("must be starttls, tls or none");
             return std::string();
         }},
        {"smtp-user", "NAME", "SMTP user name (no authentication when empty)",
         [](ServerSettings& s, const std::string& v) {
             s.smtp.user = v;
             return std::string();
         }},
        {"smtp-password", "SECRET",
         "SMTP password; prefer the environment variable, the command line is visible to others",
         [](ServerSettings& s, const std::string& v) {
             s.smtp.password = v;
             return std::string();
         }},
        {"smtp-ca-file", "FILE",
         "certificate authorities for the SMTP server (PEM; default: the "
         "system's)",
         [](ServerSettings& s, const std::string& v) {
             s.smtp.caFile = v;
             return std::string();
         }},
        {"argon2-memory-kib", "KIB", "Argon2id memory per password hash (default 19456)",
         integer(8, 4 * 1024 * 1024, &ServerSettings::argon2, &Argon2Params::memoryKib)},
        {"argon2-iterations", "N", "Argon2id passes (default 2)",
         integer(1, 100, &ServerSettings::argon2, &Argon2Params::iterations)},
        {"argon2-parallelism", "N", "Argon2id lanes (default 1)",
         integer(1, 64, &ServerSettings::argon2, &Argon2Params::parallelism)},
        {"kdf-memory-kib", "KIB",
         "Argon2id memory of the key derivation end-to-end accounts run on their devices, "
         "handed to new accounts and recommended to old ones (default 65536)",
         integer(
             8, 4 * 1024 * 1024,
             [](ServerSettings & s) -> auto& { return s.accounts.kdf.memoryKib; })},
        {"kdf-iterations", "N", "Argon2id passes of that key derivation (default 3)",
         integer(
             1, 100, [](ServerSettings & s) -> auto& { return s.accounts.kdf.iterations; })},
        {"kdf-parallelism", "N", "Argon2id lanes of that key derivation (default 1)",
         integer(
             1, 64, [](ServerSettings & s) -> auto& { return s.accounts.kdf.parallelism; })},
        {"max-vault-bytes", "BYTES", "largest vault accepted, as sent (default 4194304 = 4 MiB)",
         [](ServerSettings& s, const std::string& v) {
             long long n = 0;
             // From 1 KiB up to 1 GiB (1 << 30), which also keeps the sum below far from
             // overflowing.
             if (auto problem = parseInt(v, 1024, 1LL << 30, n); !problem.empty())
                 return problem;
             s.accounts.maxVaultBytes = std::size_t(n);
             // The body limit moves with the vault limit and stays 64 KiB above it, leaving room
             // for the rest of the request. For a vault limit of 4194304 it is 4259840; with equal
             // limits, a vault of the largest size would not fit in a body with anything else.
             s.http.maxBodyBytes = std::size_t(n) + (64u << 10);
             return std::string();
         }},
        {"workers", "N", "requests handled at once (default 16)",
         integer(1, 1024, &ServerSettings::http, &HttpSettings::workers)},
        {"max-connections", "N", "connections accepted at once, more get 503 (default 256)",
         integer(1, 100000, &ServerSettings::http, &HttpSettings::maxConnections)},
        {"read-timeout", "SECONDS",
         "longest silence in the middle of a request, connection closed after it (default 10)",
         integer(1, 3600, &ServerSettings::http, &HttpSettings::readTimeoutSeconds)},
        {"request-timeout", "SECONDS",
         "longest time for a whole request, headers and body, from its first byte (for a new "
         "connection: with the TLS handshake); connection closed after it (default 10)",
         integer(1, 3600, &ServerSettings::http, &HttpSettings::requestTimeoutSeconds)},
        {"idle-timeout", "SECONDS", "keep-alive connection closed after this idle time (default 5)",
         integer(1, 3600, &ServerSettings::http, &HttpSettings::idleTimeoutSeconds)},
        {"trusted-proxies", "IP,IP,...",
         "reverse proxies whose X-Forwarded-For header names the client (default: none)",
         [](ServerSettings& s, const std::string& v) {
             // Replaces the list instead of adding to it, so the command line overrides proxies
             // named in the environment, as with the other options.
             s.http.trustedProxies.clear();
             std::size_t start = 0;
             // "a,,b" gives "a", an empty piece that is skipped, and "b". After the last piece
             // `end` is the text's length, so `start` becomes one more than that and the loop
             // ends. An empty value runs once, adds nothing and leaves the list empty.
             while (start <= v.size()) {
                 std::size_t end = v.find(',', start);
                 if (end == std::string::npos)
                     end = v.size();
                 std::string item = v.substr(start, end - start);
                 if (!item.empty())
                     s.http.trustedProxies.push_back(item);
                 start = end + 1;
             }
             return std::string();
         }},
        {"rate-limit", "N", "requests per client address per minute, 0 = no limit (default 60)",
         integer(0, 1000000, &ServerSettings::accounts, &AccountSettings::requestsPerMinute)},
        {"mail-rate-limit", "N",
         "sign-ups and reset requests per client address per hour, 0 = no limit (default 5)",
         integer(0, 1000000, &ServerSettings::accounts, &AccountSettings::mailRequestsPerHour)},
        {"credential-cache-minutes", "N",
         "remember a passed password check this long, so repeat requests of a device skip "
         "Argon2; 0 = off (default 10)",
         [](ServerSettings& s, const std::string& v) {
             long long n = 0;
             if (auto problem = parseInt(v, 0, 24 * 60, n); !problem.empty())
                 return problem;
             // Given in minutes, kept in seconds: 10 becomes 600. The upper limit of 1440 minutes,
             // one day, gives 86400, which fits an int.
             s.accounts.credentialCacheSeconds = int(n * 60);
             return std::string();
         }},
        {"credential-cache-entries", "N", "most passed checks remembered at once (default 10000)",
         integer(1, 10000000, &ServerSettings::accounts, &AccountSettings::credentialCacheEntries)},
        {"reset-token-minutes", "N", "lifetime of password reset tokens (default 60)",
         integer(1, 7 * 24 * 60, &ServerSettings::accounts, &AccountSettings::resetTokenMinutes)},
        {"verify-token-hours", "N", "lifetime of verification links (default 24)",
         integer(1, 24 * 30, &ServerSettings::accounts, &AccountSettings::verifyTokenHours)},
        {"metrics", "on|off",
         "GET /metrics in the Prometheus text format: requests by path, action and status, "
         "password checks, cache hits, lockouts, mails (default off; anyone who reaches the "
         "port can read it)",
         [](ServerSettings& s, const std::string& v) {
             // Without this test a value such as "yes" would silently count as off in the
             // comparison below.
             if (v != "on" && v != "off")
                 return std::string("must be on or off");
             s.http.metrics = v == "on";
             return std::string();
         }},
        {"access-log", "on|off", "one log line per request (default on)",
         [](ServerSettings& s, const std::string& v) {
             // Strict for the same reason as the metrics switch: only the exact words are
             // accepted.
             if (v != "on" && v != "off")
                 return std::string("must be on or off");
             s.accessLog = v == "on";
             return std::string();
         }},
    };
    return list;
}

// Expects the name without its leading dashes and matches it in full, so abbreviations are not
// recognised. Null means there is no such option.
const Option* findOption(const std::string& name) {
    for (const auto& option : options())
        if (option.name == name)
            return &option;
    return nullptr;
}

} // namespace

// Stops at the first problem and returns its message. The environment is checked before the
// command line is read, so an unusable variable is reported even when an option would have
// replaced it.
std::variant<Command, std::string> parseCommand(const std::vector<std::string>& arguments,
                                                const std::map<std::string, std::string>& env) {
    Command command;
    ServerSettings& s = command.settings;
    // Set before both passes, so that either can replace it.
    s.smtp.from = "kestrim-sync@localhost";
    // These remember that a value was given at all. Their defaults depend on other settings and
    // can be chosen only after both passes.
    bool portGiven = false;
    bool publicUrlGiven = false;

    // The one way a value gets into the settings from either source. The source is put before the
    // message, such as "--workers" or KESTRIM_SYNC_WORKERS, to show where the bad value came from.
    const auto apply = [&](const Option& option, const std::string& value,
                           const std::string& source) -> std::string {
        if (auto problem = option.set(s, value); !problem.empty())
            return source + ": " + problem;
        if (option.name == "smtp-port")
            portGiven = true;
        if (option.name == "public-url")
            publicUrlGiven = true;
        return {};
    };

    for (const auto& option : options()) {
        // Looks up each known option rather than walking the variables, so a variable that matches
        // no option is ignored, while an unknown option on the command line is an error.
        const auto found = env.find(envName(option.name));
        if (found != env.end())
            if (auto problem = apply(option, found->second, envName(option.name)); !problem.empty())
                return problem;
    }

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Returns at once, without the rules between settings, so the settings may be incomplete;
        // main() does not use them for help or version. An error in an earlier argument is still
        // reported first.
        if (argument == "--help" || argument == "-h") {
            command.kind = CommandKind::Help;
            return command;
        }
        if (argument == "--version") {
            command.kind = CommandKind::Version;
            return command;
        }
        // Only the first "admin" switches the mode; a second one is passed on as an argument of
        // the command. Options may stand on either side of it: "--data-dir X admin list" and
        // "admin list --data-dir X" mean the same.
        if (command.kind != CommandKind::Admin && argument == "admin") {
            command.kind = CommandKind::Admin;
            continue;
        }
        if (!argument.starts_with("--")) {
            if (command.kind == CommandKind::Admin) {
                command.adminArguments.push_back(argument);
                continue;
            }
            return "unexpected argument '" + argument + "'";
        }
        std::string name = argument.substr(2);
        std::string value;
        // The first '=' ends the name, so "--database-url=sqlite:a=b" keeps "sqlite:a=b" as its
        // value. "--mail-folder=" gives an empty value, which differs from giving none.
        const auto equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const Option* option = findOption(name);
        if (!option)
            return "unknown option --" + name;
        if (equals == std::string::npos) {
            if (i + 1 >= arguments.size())
                return "--" + name + " needs a value (" + option->value + ")";
            // The next argument is the value whatever it looks like: "--workers --help" fails
            // because "--help" is not a whole number. The increment keeps the loop from reading it
            // again as an option.
            value = arguments[++i];
        }
        if (auto problem = apply(*option, value, "--" + name); !problem.empty())
            return problem;
    }

    // Rules between settings.
    if (s.http.certFile.empty() != s.http.keyFile.empty())
        return "--tls-cert and --tls-key go together";
    // Looking at the certificate alone is enough, because the check above has made sure that both
    // files are given or neither. These rules apply to admin commands as well.
    const bool tls = !s.http.certFile.empty();
    if (!tls && !isLoopback(s.http.host))
        return "plain HTTP is served on a loopback address only (127.0.0.1, ::1, localhost), "
               "for a reverse proxy on this machine; give --tls-cert and --tls-key to serve " +
               s.http.host + " directly";
    if (s.mailMode == MailMode::Smtp && s.smtp.host.empty())
        return "--mail=smtp needs --smtp-host";
    // A port that was given stays, whatever the security. Otherwise "--smtp-security=tls" alone
    // leads to 465, and no SMTP options at all to 587.
    if (!portGiven)
        s.smtp.port = s.smtp.security == SmtpSecurity::Tls    ? 465
                      : s.smtp.security == SmtpSecurity::None ? 25
                                                              : 587;
    // Each number has passed its own range by now; this check sees the values in combination.
    if (auto problem = PasswordHasher::checkParams(s.argon2); !problem.empty())
        return problem;
    if (auto problem = e2e::kdfProblem(s.accounts.kdf); !problem.empty())
        return "--kdf-*: " + problem;
    // Compares the final values, so a default can be the one that conflicts:
    // "--max-connections=10" alone is refused if workers stays at 16.
    if (s.http.maxConnections < s.http.workers)
        return "--max-connections must be at least --workers";
    // Waits until here because the data folder may have been changed by either pass.
    if (s.mailFolder.empty())
        s.mailFolder = s.dataDir + "/mail";
    // serve() needs this to know whether it may rewrite the port in the URL once the listener is
    // bound.
    s.publicUrlGiven = publicUrlGiven;
    if (!publicUrlGiven) {
        // Users on other machines would get links to localhost in their verification mails.
        if (!isLoopback(s.http.host))
            return "--public-url is needed when listening on " + s.http.host +
                   ": verification links must name the address users reach the service at "
                   "(e.g. --public-url=https://sync.example.net:" +
                   std::to_string(s.http.port) + ")";
        s.accounts.publicUrl =
            std::string(tls ? "https://" : "http://") + "localhost:" + std::to_string(s.http.port);
    }
    return command;
}

std::string helpText() {
    std::string out =
        "Usage: kestrim-sync [OPTIONS]            serve the sync API\n"
        "       kestrim-sync [OPTIONS] admin list | counts | verify EMAIL | unlock EMAIL |\n"
        "                                delete EMAIL | backup FILE\n"
        "\n"
        "The sync service of Kestrim Auth: POST /api.php (the app's endpoint), GET /verify\n"
        "(links in verification mails), GET /healthz (monitoring).\n"
        "\n"
        "admin works on the database the options name (the same --data-dir or\n"
        "--database-url as the service's); backup FILE makes a consistent copy of a SQLite\n"
        "database in the new file FILE while the service runs (PostgreSQL: use pg_dump).\n"
        "\n"
        "Every option can also be set by an environment variable, e.g. --data-dir by\n"
        "KESTRIM_SYNC_DATA_DIR; the command line wins.\n"
        "\n"
        "Options:\n";
    // Each entry takes its text and variable name from the table, so a new option shows up here by
    // itself. The usage text above is fixed and has to be kept in step by hand.
    for (const auto& option : options()) {
        std::string head = "  --" + option.name + " " + option.value;
        out += head + "\n      " + option.help + "  [" + envName(option.name) + "]\n";
    }
    out += "  --help      this text\n  --version   the program's version\n";
    return out;
}

// Ends in a newline, which main() prints as it is and serve() cuts off for its log line by
// dropping the last character. Without the newline the log would lose part of the version.
std::string versionText() {
    return std::string("kestrim-sync ") + KESTRIM_SYNC_VERSION + "\n";
}

} // namespace kestrim::sync
