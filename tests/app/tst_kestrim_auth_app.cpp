#include "app/command_line.h"
#include "app/kestrim_auth_app.h"
#include "ui/incoming_links.h"
#include "ui_test_support.h"

#include <QSignalSpy>
#include <QTest>

using kestrim::KestrimAuthApp;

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
};

void TestKestrimAuthApp::rememberedTheme_data() {
    QTest::addColumn<int>("stored"); // -1 = nothing stored
    QTest::addColumn<bool>("dark");
    QTest::newRow("first run is dark") << -1 << true;
    QTest::newRow("stored dark") << 1 << true;
    QTest::newRow("stored light") << 0 << false;
}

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

void TestKestrimAuthApp::unsavedToggleStillApplies() {
    uitest::MemoryPreferences preferences;
    preferences.failWrites = true;
    KestrimAuthApp app(preferences);
    app.loadTheme();
    app.toggleTheme();
    QVERIFY(!app.dark());
    QVERIFY(preferences.values.isEmpty());
}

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
    QTest::newRow("option wins over variable") << QStringList{"--api-url", a} << b << -1 << a;
    QTest::newRow("variable alone") << QStringList{} << b << -1 << b;
    QTest::newRow("last option counts")
        << QStringList{"--api-url=" + b, "--api-url", a} << QString() << -1 << a;
}

void TestKestrimAuthApp::startOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, apiUrlVariable);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    QProcessEnvironment environment;
    if (!apiUrlVariable.isEmpty())
        environment.insert(QStringLiteral("KESTRIM_API_URL"), apiUrlVariable);
    const auto start =
        kestrim::readStartSettings(QStringList{"kestrim-auth"} + arguments, environment);
    if (exitCode >= 0) {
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

void TestKestrimAuthApp::accountLinksAsArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("links"); // what the app opens; the run stops when empty
    const QString link = QStringLiteral("otpauth://totp/Example:me?secret=JBSWY3DPEHPK3PXP");
    const QString transfer = QStringLiteral("otpauth-migration://offline?data=CgA%3D");
    QTest::newRow("a link, as the browser passes it") << QStringList{link} << QStringList{link};
    QTest::newRow("scheme in capitals")
        << QStringList{"OTPAUTH://totp/X?secret=AB"} << QStringList{"OTPAUTH://totp/X?secret=AB"};
    QTest::newRow("a transfer link after an option")
        << QStringList{"--api-url", "https://a.example/api.php", transfer} << QStringList{transfer};
    QTest::newRow("two links") << QStringList{link, transfer} << QStringList{link, transfer};
    QTest::newRow("a web address is no account link")
        << QStringList{"https://example.com/"} << QStringList{};
    QTest::newRow("a link and a stray argument") << QStringList{link, "extra"} << QStringList{};
}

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

QTEST_GUILESS_MAIN(TestKestrimAuthApp)
#include "tst_kestrim_auth_app.moc"
