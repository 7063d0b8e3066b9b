/*
 * Checks the theme the app object remembers and the settings read from the command line and the
 * environment. The theme tests run KestrimAuthApp on preferences held in memory. The others hand
 * an argument list and an environment built in the test to readStartSettings(), which returns
 * either StartSettings to run with or a StartExit holding a code and a text. Most are driven by
 * tables, where a marker value in a column (-1 or an empty string or list) tells which of the two
 * outcomes a row expects.
 */
#include "app/command_line.h"
#include "app/kestrim_auth_app.h"
#include "support/https_test_server.h"
#include "ui/incoming_links.h"
#include "ui_test_support.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

using kestrim::KestrimAuthApp;

// Qt Test runs the private slots as tests. A slot ending in _data is not a test: it fills the rows
// for the slot of the same name, which then runs once per row, so the two names must stay in step.
class TestKestrimAuthApp : public QObject {
    Q_OBJECT
private slots:
    void rememberedTheme_data();
    void rememberedTheme();
    void toggleFlipsAndRemembers();
    void unsavedToggleStillApplies();
    void accountLinksAsArguments_data();
    void accountLinksAsArguments();
    void startOptions_data();
    void startOptions();
    void serviceIconOptions();
    void cloudSettings_data();
    void cloudSettings();
    void serviceIconSettings_data();
    void serviceIconSettings();
};

void TestKestrimAuthApp::rememberedTheme_data() {
    QTest::addColumn<int>("stored"); // -1 = nothing stored
    QTest::addColumn<bool>("dark");
    QTest::newRow("first run is dark") << -1 << true;
    QTest::newRow("stored dark") << 1 << true;
    QTest::newRow("stored light") << 0 << false;
}

// For -1 the preferences stay empty, so loadTheme() has to arrive at dark by itself and the size
// must still be 0 afterwards. For 0 they hold dark_mode = false, the app stays light and the size
// stays 1.
void TestKestrimAuthApp::rememberedTheme() {
    QFETCH(int, stored);
    QFETCH(bool, dark);
    uitest::MemoryPreferences preferences;
    if (stored >= 0)
        preferences.values.insert("dark_mode", stored == 1);
    KestrimAuthApp app(preferences);
    QVERIFY(!app.dark()); // light until the preference is read
    app.loadTheme();
    QCOMPARE(app.dark(), dark);
    QCOMPARE(preferences.values.size(), stored >= 0 ? 1 : 0); // reading writes nothing
}

// Empty preferences load as dark, so the first toggle goes to light and stores false, the second
// returns to dark and stores true. The spy is created after loadTheme(), so the two counted
// signals come from the toggles alone.
void TestKestrimAuthApp::toggleFlipsAndRemembers() {
    uitest::MemoryPreferences preferences;
    KestrimAuthApp app(preferences);
    app.loadTheme();
    QSignalSpy changed(&app, &KestrimAuthApp::themeModeChanged);
    app.toggleTheme();
    QVERIFY(!app.dark());
    QCOMPARE(preferences.values.value("dark_mode"), false);
    app.toggleTheme();
    QVERIFY(app.dark());
    QCOMPARE(preferences.values.value("dark_mode"), true);
    QCOMPARE(changed.count(), 2);
}

// A failed write must not undo the switch: the app goes from dark to light although nothing gets
// stored.
void TestKestrimAuthApp::unsavedToggleStillApplies() {
    uitest::MemoryPreferences preferences;
    preferences.failWrites = true;
    KestrimAuthApp app(preferences);
    app.loadTheme();
    app.toggleTheme();
    QVERIFY(!app.dark());
    QVERIFY(preferences.values.isEmpty());
}

// The text column has two uses. With an exit code of 0 or more it is a piece that the exit text
// must contain; with -1 it is the exact endpoint address the settings must hold.
void TestKestrimAuthApp::startOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("apiUrlVariable"); // empty: not set
    QTest::addColumn<int>("exitCode");           // -1: the app starts
    QTest::addColumn<QString>("text");           // in the exit text, or the endpoint used
    const QString a = QStringLiteral("https://a.example/api.php");
    const QString b = QStringLiteral("https://b.example/api.php");
    QTest::newRow("--help lists the options")
        << QStringList{"--help"} << QString() << 0 << QStringLiteral("--api-ca-file <FILE>");
    QTest::newRow("--version") << QStringList{"--version"} << QString() << 0
                               << QStringLiteral("Kestrim Auth ");
    // A misspelt option stops the start with code 2 and is named in the message, rather than being
    // skipped while the default endpoint is used.
    QTest::newRow("unknown option")
        << QStringList{"--api-uri=" + a} << QString() << 2 << QStringLiteral("api-uri");
    QTest::newRow("option without its value")
        << QStringList{"--api-url"} << QString() << 2 << QStringLiteral("api-url");
    QTest::newRow("stray argument")
        << QStringList{"extra"} << QString() << 2 << QStringLiteral("extra");
    QTest::newRow("http endpoint stops") << QStringList{"--api-url=http://a.example/api.php"}
                                         << QString() << 2 << QStringLiteral("https");
    QTest::newRow("--opt URL") << QStringList{"--api-url", a} << QString() << -1 << a;
    QTest::newRow("--opt=URL") << QStringList{"--api-url=" + a} << QString() << -1 << a;
    // Both sources are set here: a comes from the option, b from the variable, and a is expected.
    QTest::newRow("option wins over variable") << QStringList{"--api-url", a} << b << -1 << a;
    QTest::newRow("variable alone") << QStringList{} << b << -1 << b;
    // The same option given twice is no error: b comes first, a second, and a is used. The row
    // also mixes the two spellings, with = and with a separate value.
    QTest::newRow("last option counts")
        << QStringList{"--api-url=" + b, "--api-url", a} << QString() << -1 << a;
}

void TestKestrimAuthApp::startOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, apiUrlVariable);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    // An environment built this way starts out empty, so a KESTRIM_API_URL set on the machine
    // running the test has no effect on the result.
    QProcessEnvironment environment;
    if (!apiUrlVariable.isEmpty())
        environment.insert(QStringLiteral("KESTRIM_API_URL"), apiUrlVariable);
    // The program's name takes the first place, as in the argument list of a real process; the
    // options under test follow it.
    const auto start =
        kestrim::readStartSettings(QStringList{"kestrim-auth"} + arguments, environment);
    if (exitCode >= 0) {
        // std::get_if gives null when the result holds the other type, so the check has to come
        // before the pointer is used.
        const auto* exit = std::get_if<kestrim::StartExit>(&start);
        QVERIFY(exit);
        QCOMPARE(exit->code, exitCode);
        QVERIFY2(exit->text.contains(text), qPrintable(exit->text));
    } else {
        const auto* settings = std::get_if<kestrim::StartSettings>(&start);
        QVERIFY(settings);
        QCOMPARE(settings->cloud.apiUrl.toString(), text);
    }
}

// An empty links list marks a row whose start must be refused, not one that starts without links.
void TestKestrimAuthApp::accountLinksAsArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("links"); // what the app opens; the run stops when empty
    const QString link = QStringLiteral("otpauth://totp/Example:me?secret=JBFHX9CSUMMI2IFV");
    const QString transfer = QStringLiteral("otpauth-migration://offline?data=CgA%3D");
    QTest::newRow("a link, as the browser passes it") << QStringList{link} << QStringList{link};
    // The scheme is matched without regard to case, and the link is passed on as it was typed,
    // capitals included.
    QTest::newRow("scheme in capitals")
        << QStringList{"OTPAUTH://totp/X?secret=AB"} << QStringList{"OTPAUTH://totp/X?secret=AB"};
    QTest::newRow("a transfer link after an option")
        << QStringList{"--api-url", "https://a.example/api.php", transfer} << QStringList{transfer};
    QTest::newRow("two links") << QStringList{link, transfer} << QStringList{link, transfer};
    QTest::newRow("a web address is no account link")
        << QStringList{"https://example.com/"} << QStringList{};
    // One stray argument refuses the whole start, even though the link beside it is good.
    QTest::newRow("a link and a stray argument") << QStringList{link, "extra"} << QStringList{};
}

// An accepted row is checked by two routes that must agree: the settings of a fresh start, and
// IncomingLinks::linksIn() on the bare arguments. In the row with --api-url the second route gets
// the option and its https address as well, and must give back the transfer link alone.
void TestKestrimAuthApp::accountLinksAsArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, links);
    const QStringList all = QStringList{"kestrim-auth"} + arguments;
    const auto start = kestrim::readStartSettings(all, QProcessEnvironment());
    if (links.isEmpty()) {
        const auto* exit = std::get_if<kestrim::StartExit>(&start);
        QVERIFY(exit);
        QCOMPARE(exit->code, 2);
        QVERIFY2(exit->text.startsWith(QStringLiteral("Unexpected argument")),
                 qPrintable(exit->text));
        return;
    }
    const auto* settings = std::get_if<kestrim::StartSettings>(&start);
    QVERIFY(settings);
    QCOMPARE(settings->links, links);
    // What the running app takes from a later start's hand-over: the same links.
    QCOMPARE(kestrim::IncomingLinks::linksIn(all.mid(1)), links);
}

// Each option is given in a different spelling, one with a separate value and one with =. The
// brand address gains a closing slash (/icons becomes /icons/), while the favicon address is kept
// as given.
void TestKestrimAuthApp::serviceIconOptions() {
    const auto start = kestrim::readStartSettings(
        {"kestrim-auth", "--favicon-base-url", "https://icons.example.net/s2/favicons",
         "--brand-icon-base-url=https://brands.example.net/icons"},
        QProcessEnvironment());
    const auto* settings = std::get_if<kestrim::StartSettings>(&start);
    QVERIFY(settings);
    QCOMPARE(settings->serviceIcons.faviconBaseUrl.toString(),
             QStringLiteral("https://icons.example.net/s2/favicons"));
    QCOMPARE(settings->serviceIcons.brandIconBaseUrl.toString(),
             QStringLiteral("https://brands.example.net/icons/"));
}

// An empty refusal marks a row that must be accepted, and only then are url and extraCas compared.
// In refused rows those two are fillers.
void TestKestrimAuthApp::cloudSettings_data() {
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("url");     // expected endpoint when accepted
    QTest::addColumn<int>("extraCas");    // expected extra authorities when accepted
    QTest::addColumn<QString>("refusal"); // start of the message when refused

    const QString app = QStringLiteral("kestrim-auth");
    const QString ca = testsupport::HttpsTestServer::caFile();
    // Asked from the code itself, so these rows still hold when the default endpoint changes.
    const QString defaultUrl = kestrim::CloudSettings::defaultApiUrl().toString();

    QTest::newRow("default") << QStringList() << QStringList{app} << defaultUrl << 0 << "";
    QTest::newRow("environment")
        << QStringList{"KESTRIM_API_URL=https://sync.example.net/kestrim/api.php"}
        << QStringList{app} << "https://sync.example.net/kestrim/api.php" << 0 << "";
    // An empty variable must neither be refused as an invalid address nor be opened as a
    // certificate file: the default endpoint and 0 extra authorities are expected.
    QTest::newRow("empty variable is unset")
        << QStringList{"KESTRIM_API_URL=", "KESTRIM_API_CA_FILE="} << QStringList{app} << defaultUrl
        << 0 << "";
    // The variable holds an http address, which would be refused on its own. The row passes only
    // if the option replaces it before the address is checked.
    QTest::newRow("option= over environment")
        << QStringList{"KESTRIM_API_URL=http://env.example/api.php"}
        << QStringList{app, "--api-url=https://opt.example:8443/api.php"}
        << "https://opt.example:8443/api.php" << 0 << "";
    QTest::newRow("option value") << QStringList()
                                  << QStringList{app, "--api-url", "https://127.0.0.1:9/api.php"}
                                  << "https://127.0.0.1:9/api.php" << 0 << "";
    QTest::newRow("http refused") << QStringList{"KESTRIM_API_URL=http://sync.example.net/api.php"}
                                  << QStringList{app} << "" << 0
                                  << "The cloud service URL must use https: http://";
    QTest::newRow("other scheme refused") << QStringList() << QStringList{app, "--api-url=ftp://x/"}
                                          << "" << 0 << "The cloud service URL must use https";
    QTest::newRow("no host refused") << QStringList() << QStringList{app, "--api-url", "https://"}
                                     << "" << 0 << "The cloud service URL is not valid";
    QTest::newRow("relative refused") << QStringList() << QStringList{app, "--api-url=api.php"}
                                      << "" << 0 << "The cloud service URL is not valid";
    QTest::newRow("option without value") << QStringList() << QStringList{app, "--api-url"} << ""
                                          << 0 << "Missing value after '--api-url'";
    QTest::newRow("ca file from environment")
        << QStringList{"KESTRIM_API_CA_FILE=" + ca} << QStringList{app} << defaultUrl << 1 << "";
    // The variable names a file that cannot be read, which alone would stop the start. With the
    // option present it must not matter, and the one certificate comes from the option's file.
    QTest::newRow("ca file option over environment")
        << QStringList{"KESTRIM_API_CA_FILE=/nonexistent/ca.pem"}
        << QStringList{app, "--api-ca-file", ca} << defaultUrl << 1 << "";
    QTest::newRow("unreadable ca file")
        << QStringList() << QStringList{app, "--api-ca-file=/nonexistent/ca.pem"} << "" << 0
        << "The CA certificate file cannot be read: /nonexistent/ca.pem";
    // The file does not exist yet when the rows are built, so the row carries a placeholder that
    // cloudSettings() swaps for the real path.
    QTest::newRow("ca file without certificate")
        << QStringList() << QStringList{app, "--api-ca-file", "@notcert@"} << "" << 0
        << "The CA certificate file holds no certificate";
}

void TestKestrimAuthApp::cloudSettings() {
    QFETCH(QStringList, environment);
    QFETCH(QStringList, arguments);
    QFETCH(QString, url);
    QFETCH(int, extraCas);
    QFETCH(QString, refusal);

    // The temporary file is deleted when this object goes, so it must live until
    // readStartSettings() has run. Closing it writes out the content and keeps the file and its
    // name.
    QTemporaryFile notCert;
    QVERIFY(notCert.open());
    notCert.write("-----BEGIN NOTHING-----\nnot a certificate\n");
    notCert.close();
    arguments.replaceInStrings(QStringLiteral("@notcert@"), notCert.fileName());

    QProcessEnvironment env;
    // Splits at the first = only; anything after it, further = signs included, belongs to the
    // value.
    for (const QString& entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));

    const auto start = kestrim::readStartSettings(arguments, env);
    if (refusal.isEmpty()) {
        const auto* accepted = std::get_if<kestrim::StartSettings>(&start);
        // When a row that should pass is refused, the exit text becomes the failure message, so
        // the log shows the reason.
        if (!accepted)
            QFAIL(qPrintable(std::get<kestrim::StartExit>(start).text));
        QCOMPARE(accepted->cloud.apiUrl.toString(), url);
        QCOMPARE(accepted->cloud.extraCaCertificates.size(), extraCas);
    } else {
        const auto* exit = std::get_if<kestrim::StartExit>(&start);
        QVERIFY(exit);
        // Refusals share code 2. The text is compared by its start, so a row may leave out what
        // follows, such as the rest of the address.
        QCOMPARE(exit->code, 2);
        QVERIFY2(exit->text.startsWith(refusal), qPrintable(exit->text));
    }
}

// Unlike a bad cloud address, a bad icon address does not stop the start. Such a row expects the
// default for that address and a warning; an empty warning means none is waited for.
void TestKestrimAuthApp::serviceIconSettings_data() {
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("favicon");
    QTest::addColumn<QString>("warning");
    const QString brandDefault = QStringLiteral("https://cdn.simpleicons.org/");
    const QString faviconDefault = QStringLiteral("https://www.google.com/s2/favicons");
    const QStringList app{QStringLiteral("kestrim-auth")};

    QTest::newRow("defaults") << QStringList() << app << brandDefault << faviconDefault << "";
    QTest::newRow("environment")
        << QStringList{"KESTRIM_BRAND_ICON_BASE_URL=http://127.0.0.1:8080/icons/",
                       "KESTRIM_FAVICON_BASE_URL=https://icons.example/s2/favicons"}
        << app << "http://127.0.0.1:8080/icons/"
        << "https://icons.example/s2/favicons"
        << "";
    QTest::newRow("option wins over environment")
        << QStringList{"KESTRIM_BRAND_ICON_BASE_URL=http://env.example/",
                       "KESTRIM_FAVICON_BASE_URL=http://env.example/s2/favicons"}
        << (app + QStringList{"--brand-icon-base-url", "http://opt.example/b/",
                              "--favicon-base-url=http://opt.example/s2/favicons"})
        << "http://opt.example/b/"
        << "http://opt.example/s2/favicons"
        << "";
    QTest::newRow("slash appended to brand base")
        << QStringList() << (app + QStringList{"--brand-icon-base-url", "http://a.example/icons"})
        << "http://a.example/icons/" << faviconDefault << "";
    QTest::newRow("non-http scheme ignored")
        << QStringList{"KESTRIM_BRAND_ICON_BASE_URL=file:///tmp/icons/"} << app << brandDefault
        << faviconDefault << "Ignoring brand-icon base address";
    QTest::newRow("relative address ignored")
        << QStringList() << (app + QStringList{"--favicon-base-url", "s2/favicons"}) << brandDefault
        << faviconDefault << "Ignoring favicon base address";
    // A favicon base that already carries a query is not accepted, so the default is expected
    // instead. The value holds a second =, which the split at the first one leaves intact.
    QTest::newRow("favicon base with query ignored")
        << QStringList{"KESTRIM_FAVICON_BASE_URL=http://a.example/s2/favicons?x=1"} << app
        << brandDefault << faviconDefault << "Ignoring favicon base address";
    // The source is chosen first and checked afterwards: the ftp option wins over the usable http
    // variable, is then rejected, and the built-in default is the result.
    QTest::newRow("bad option does not fall back to environment")
        << QStringList{"KESTRIM_BRAND_ICON_BASE_URL=http://env.example/"}
        << (app + QStringList{"--brand-icon-base-url", "ftp://opt.example/"}) << brandDefault
        << faviconDefault << "Ignoring brand-icon base address";
}

void TestKestrimAuthApp::serviceIconSettings() {
    QFETCH(QStringList, environment);
    QFETCH(QStringList, arguments);
    QFETCH(QString, brand);
    QFETCH(QString, favicon);
    QFETCH(QString, warning);
    QProcessEnvironment env(QProcessEnvironment::InheritFromParent);
    env.clear();
    for (const QString& pair : environment)
        env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    // Has to be set up before the settings are read. Qt Test then swallows the matching warning,
    // and fails the test if it never comes. Escaping makes the text match literally, at any place
    // in the message.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    const auto start = kestrim::readStartSettings(arguments, env);
    const auto* settings = std::get_if<kestrim::StartSettings>(&start);
    // Holds for the rows with a rejected address too: they must still give settings, not an exit.
    QVERIFY(settings);
    QCOMPARE(settings->serviceIcons.brandIconBaseUrl.toString(), brand);
    QCOMPARE(settings->serviceIcons.faviconBaseUrl.toString(), favicon);
}

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestKestrimAuthApp)
#include "tst_kestrim_auth_app.moc"
