/*
 * Turns the argument list and the environment into either the settings of a run or an exit code
 * with its text. One table describes the options that have a variable, and it serves both to
 * register them with the parser and to look their values up. The checks run in a fixed order
 * (parse errors, help, version, stray arguments, cloud settings), and the first that applies
 * decides the result. Nothing is printed here; the text goes back to the caller.
 */
#include "app/command_line.h"

#include "ui/incoming_links.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <optional>

namespace kestrim {

namespace {
struct Option {
    const char* name;
    const char* variable;
    const char* valueName;
    const char* description;
};

// The settings that also have an environment variable. The option wins over the variable; an
// empty variable counts as unset. The readers in cloud/ and ui/ check the values.
enum OptionIndex { kApiUrl, kApiCaFile, kBrandIconBase, kFaviconBase };
// The rows must stay in the order of OptionIndex, because valueOf() indexes the table with it:
// kApiCaFile is 1 and so reads the api-ca-file row.
constexpr Option kOptions[] = {
    {"api-url", "KESTRIM_API_URL", "URL",
     "Cloud service endpoint, an https URL (else KESTRIM_API_URL, else the "
     "build's default)."},
    {"api-ca-file", "KESTRIM_API_CA_FILE", "FILE",
     "Extra CA certificate(s) to trust for the cloud service, PEM or DER "
     "(else KESTRIM_API_CA_FILE)."},
    {"brand-icon-base-url", "KESTRIM_BRAND_ICON_BASE_URL", "URL",
     "Base address of the brand-icon service (else "
     "KESTRIM_BRAND_ICON_BASE_URL)."},
    {"favicon-base-url", "KESTRIM_FAVICON_BASE_URL", "URL",
     "Base address of the favicon service (else "
     "KESTRIM_FAVICON_BASE_URL)."},
};

// The option's last value, else the variable's value when it is not empty, else nothing.
std::optional<QString> valueOf(const QCommandLineParser& parser,
                               const QProcessEnvironment& environment, OptionIndex index) {
    const QString name = QString::fromLatin1(kOptions[index].name);
    // Being set is what counts, not having text: `--api-url=` returns an empty string and the
    // variable is not consulted. values() has an entry here because a missing value has already
    // failed in parse(). Given `--api-url A --api-url B`, the result is B.
    if (parser.isSet(name))
        return parser.values(name).constLast();
    const QString fromEnvironment =
        environment.value(QString::fromLatin1(kOptions[index].variable));
    return fromEnvironment.isEmpty() ? std::nullopt : std::optional(fromEnvironment);
}
} // namespace

QString versionText() {
    return QStringLiteral("Kestrim Auth %1").arg(QStringLiteral(KESTRIM_APP_VERSION));
}

std::variant<StartSettings, StartExit> readStartSettings(const QStringList& arguments,
                                                         const QProcessEnvironment& environment) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Two-factor authenticator: TOTP codes from a vault kept in the system's "
                       "secure credential store, with optional encrypted cloud sync."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    for (const Option& option : kOptions)
        parser.addOption(QCommandLineOption(QString::fromLatin1(option.name),
                                            QString::fromLatin1(option.description),
                                            QString::fromLatin1(option.valueName)));
    // This only shapes the help text. The parser itself accepts any positional argument, hence the
    // check further down.
    parser.addPositionalArgument(
        QStringLiteral("link"),
        QStringLiteral("An otpauth:// link to add, checked in the entry dialog first (an "
                       "otpauth-migration:// link opens the import preview). With the app "
                       "running, the link goes to it."),
        QStringLiteral("[link...]"));

    // parse() reports a failure and returns, where process() would print and end the program
    // itself. As it is tested first, an unknown option beside --help gives code 2, not the help.
    if (!parser.parse(arguments))
        return StartExit{2, parser.errorText()};
    if (parser.isSet(help))
        return StartExit{0, parser.helpText()};
    if (parser.isSet(version))
        return StartExit{0, versionText()};
    const QStringList positional = parser.positionalArguments();
    const QStringList links = IncomingLinks::linksIn(positional);
    for (const QString& argument : positional) {
        // One argument that linksIn() did not accept stops the run, even beside valid links.
        // Spaces around a link are ignored in the comparison, while the message quotes the
        // argument as it was typed.
        if (!links.contains(argument.trimmed()))
            return StartExit{2, QStringLiteral("Unexpected argument: %1").arg(argument)};
    }

    auto cloud = CloudSettings::from(valueOf(parser, environment, kApiUrl),
                                     valueOf(parser, environment, kApiCaFile));
    // The QString alternative carries the reason the cloud settings were refused. Past this test
    // the std::get below cannot meet that alternative.
    if (const QString* problem = std::get_if<QString>(&cloud))
        return StartExit{2, *problem};
    return StartSettings{std::get<CloudSettings>(std::move(cloud)),
                         ServiceIconSettings::from(valueOf(parser, environment, kBrandIconBase),
                                                   valueOf(parser, environment, kFaviconBase)),
                         links};
}

} // namespace kestrim
