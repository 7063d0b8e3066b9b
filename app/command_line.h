#pragma once

#include "cloud/api_client.h"
#include "ui/service_icons.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <variant>

namespace kestrim {

// What the command line and the environment set for a run.
struct StartSettings {
    CloudSettings cloud;
    ServiceIconSettings serviceIcons;
    // Account links given as arguments (otpauth://, otpauth-migration://), as the browser
    // passes one: each opens the entry dialog (or the import preview) once the app is unlocked.
    QStringList links;
};

// The run ends before it starts: --help or --version (code 0, text for stdout), or an option or
// value that cannot be used (code 2, message for stderr).
struct StartExit {
    int code = 0;
    QString text;
};

// Every option of the app, read by one QCommandLineParser: "--opt VALUE" and "--opt=VALUE" both
// work, an option wins over its environment variable, an unknown option, a missing value or an
// unusable endpoint or CA file stops the run. The only arguments besides options are account
// links; any other argument stops the run too. `arguments` as from QCoreApplication::arguments()
// (program name first, Qt's own options already taken out).
std::variant<StartSettings, StartExit> readStartSettings(const QStringList& arguments,
                                                         const QProcessEnvironment& environment);

// "Kestrim Auth <version>", the version being the project's (CMake project(VERSION)).
QString versionText();

} // namespace kestrim
