#pragma once

#include "server/accounts/account_service.h"
#include "server/accounts/password_hasher.h"
#include "server/http/http_front.h"
#include "server/mail/mailer.h"

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace kestrim::sync {

enum class MailMode { Console, Folder, Smtp };

struct ServerSettings {
    HttpSettings http;
    AccountSettings accounts;
    Argon2Params argon2;
    std::string dataDir = "kestrim-sync-data";
    std::string databaseUrl; // empty: SQLite in dataDir
    MailMode mailMode = MailMode::Console;
    std::string mailFolder; // empty: <dataDir>/mail
    SmtpSettings smtp;
    bool accessLog = true;
    bool publicUrlGiven = false; // else derived from the address, port included
};

enum class CommandKind { Serve, Help, Version, Admin };

struct Command {
    CommandKind kind = CommandKind::Serve;
    ServerSettings settings;
    std::vector<std::string> adminArguments; // after "admin"
};

// Settings from the command line (--name=value or --name value) over environment variables
// (KESTRIM_SYNC_NAME) over the defaults. A message for the user instead when a value is not
// usable; nothing is silently replaced by a default.
std::variant<Command, std::string> parseCommand(const std::vector<std::string>& arguments,
                                                const std::map<std::string, std::string>& env);

std::string helpText();
std::string versionText();

} // namespace kestrim::sync
