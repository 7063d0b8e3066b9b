// The kestrim-sync program as an operator runs it: settings from the command line and the
// environment, clear refusals of bad settings, two instances on one PostgreSQL sharing their
// lockouts, the admin command, and SIGTERM finishing the request in flight.
#include "server_test_support.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// These tests drive the built program from outside, through its arguments, environment, output,
// exit code and network port. Instance keeps a service running in the background and talks to it
// over HTTP, while runToEnd() is for calls that finish by themselves, such as refused settings and
// admin commands. Instance collects the program's output in one buffer, which first yields the
// port and later the tokens of the console mails. Tests that need the same data give both kinds of
// process the same database URL or data folder. A process that does not start, answer or finish in
// time aborts the whole test program through qFatal().
const QString kBinary = QStringLiteral(KESTRIM_SYNC_BINARY);
const std::string kEmail = "ada@example.org";
const std::string kPassword = "a long password";

// One pass over 64 KiB per password, so that the many sign-ups and logins cost little time.
// Instance adds these options to each service it starts; runToEnd() does not.
QStringList fastHashing() {
    return {QStringLiteral("--argon2-memory-kib=64"), QStringLiteral("--argon2-iterations=1")};
}

// One kestrim-sync process on a free loopback port; the test reads its output as it comes.
class Instance {
public:
    // Port 0 lets the system pick a free port, so several instances can run side by side. The
    // constructor returns only after the program has logged that port, so port() is never 0 for a
    // finished object. An empty environment means the one of the test itself.
    Instance(const QStringList& arguments, const QProcessEnvironment& env = {}) {
        QProcessEnvironment environment =
            env.isEmpty() ? QProcessEnvironment::systemEnvironment() : env;
        m_process.setProcessEnvironment(environment);
        // Log lines (standard error) and console mails (standard output) in one stream.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(kBinary, QStringList{QStringLiteral("--listen=127.0.0.1:0")} +
                                     fastHashing() + arguments);
        // The front logs "http(s) on 127.0.0.1:<port>" once it listens.
        static const QRegularExpression listening(
            QStringLiteral("https? on 127\\.0\\.0\\.1:(\\d+)"));
        while (m_port == 0) {
            if (!m_process.waitForReadyRead(30000))
                qFatal("kestrim-sync did not start: %s", m_out.constData());
            // What is read here stays in m_out: nextMailToken() searches the same buffer, and the
            // message above prints it when the start fails.
            m_out += m_process.readAllStandardOutput();
            const auto match = listening.match(QString::fromUtf8(m_out));
            if (match.hasMatch())
                m_port = match.captured(1).toInt();
        }
    }
    // A service still running at the end of a test is killed outright, without an orderly
    // shutdown. A test that cares about the exit has to end the process itself, as the SIGTERM
    // test does.
    ~Instance() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    int port() const { return m_port; }
    // QProcess reports 0 once the process has ended, so this is of use only while the service
    // runs.
    qint64 pid() const { return m_process.processId(); }
    QProcess& process() { return m_process; }

    // The server certificate is checked against the test CA, so a service with a wrong certificate
    // gives no reply at all. An instance started without tlsArguments() needs tls = false.
    std::unique_ptr<httplib::Client> client(bool tls = true) const {
        auto client = std::make_unique<httplib::Client>(std::string(tls ? "https" : "http") +
                                                        "://127.0.0.1:" + std::to_string(m_port));
        client->set_ca_cert_path(KESTRIM_TEST_CA_FILE);
        client->enable_server_certificate_verification(true);
        return client;
    }
    // Posts a form over HTTPS on a new connection and returns the body whatever the HTTP status,
    // so callers tell success from refusal by its text. Only a missing reply is fatal. It needs an
    // instance started with tlsArguments().
    std::string call(const synctest::Fields& fields) const {
        const auto result = client()->Post("/api.php", synctest::encodeForm(fields),
                                           "application/x-www-form-urlencoded");
        if (!result)
            qFatal("no reply from kestrim-sync");
        return result->body;
    }
    // The token of the next mail printed to standard output.
    std::string nextMailToken() {
        static const QRegularExpression token(QStringLiteral("token=([A-Z2-7]{32})"));
        for (;;) {
            // The offset counts characters of the decoded text, not bytes of m_out, so the whole
            // buffer is decoded each time.
            const auto match = token.match(QString::fromUtf8(m_out), m_mailOffset);
            if (match.hasMatch()) {
                m_mailOffset = int(match.capturedEnd());
                return match.captured(1).toStdString();
            }
            // A false result does not yet mean failure: after the program has ended, QProcess can
            // still hold output that was never read. Only a round that adds nothing to m_out gives
            // up.
            const bool more = m_process.waitForReadyRead(30000);
            const auto before = m_out.size();
            m_out += m_process.readAllStandardOutput();
            if (!more && m_out.size() == before)
                qFatal("no mail arrived");
        }
    }

private:
    QProcess m_process;
    QByteArray m_out;
    int m_port = 0;
    int m_mailOffset = 0;
};

QStringList tlsArguments() {
    // The option and the path are joined at compile time, so the macros have to be string
    // literals.
    return {QStringLiteral("--tls-cert=" KESTRIM_TEST_SERVER_CERT_FILE),
            QStringLiteral("--tls-key=" KESTRIM_TEST_SERVER_KEY_FILE)};
}

// The exit code is -1 when the program crashed, which matches none of the codes 0, 1 and 2 that
// the tests expect.
struct Finished {
    int exitCode;
    QString out;
    QString err;
};

// Runs the program once and keeps standard output and standard error apart, unlike Instance. If a
// setting that ought to be refused were accepted, the service would keep running and the wait
// would abort the tests after 60 seconds.
Finished runToEnd(const QStringList& arguments, const QProcessEnvironment& env = {}) {
    QProcess process;
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    process.start(kBinary, arguments);
    if (!process.waitForFinished(60000))
        qFatal("kestrim-sync did not finish");
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

class TstServerProcess : public QObject {
    Q_OBJECT

private slots:
    // When this check fails, Qt Test runs none of the other tests, including those that need no
    // PostgreSQL.
    void initTestCase() { QVERIFY(!synctest::postgresUrl().empty()); }
    void helpAndVersion();
    void badSettings_data();
    void badSettings();
    void twoInstancesShareLockouts();
    void sigtermFinishesRequestInFlight();
    void backupWhileServing();

private:
    // Shared by the tests of this class and removed at the end. Each test uses names of its own in
    // it, so that none finds another's database.
    QTemporaryDir m_dir;
};

void TstServerProcess::helpAndVersion() {
    const auto help = runToEnd({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    // The "=" of "--mail=" is removed before the search, so the help has to contain "--mail". The
    // option itself is the message when it is missing.
    for (const char* option : {"--listen", "--tls-cert", "--database-url", "--mail=", "--smtp-host",
                               "--argon2-memory-kib", "--max-vault-bytes", "--trusted-proxies",
                               "KESTRIM_SYNC_SMTP_PASSWORD", "admin list", "backup FILE",
                               "--request-timeout", "--credential-cache-minutes"})
        QVERIFY2(help.out.contains(QString::fromLatin1(option).remove(u'=')), option);
    const auto version = runToEnd({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    QVERIFY(version.out.startsWith(QStringLiteral("kestrim-sync ")));
}

// A bad setting stops the program with a message that names it; nothing falls back quietly.
void TstServerProcess::badSettings_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environment"); // NAME=value or ""
    // In these rows 2 stands for settings refused as given, and 1 for settings that look right but
    // fail in use: the database that does not answer and the certificate that cannot be read.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QString data = m_dir.filePath(QStringLiteral("bad"));
    const QStringList base{QStringLiteral("--data-dir=") + data};
    QTest::newRow("plain HTTP off loopback")
        << base + QStringList{"--listen=0.0.0.0:8443"} << "" << 2 << "loopback";
    // The certificate files do not exist, yet the expected complaint is about the public URL: that
    // check has to come before the files are opened.
    QTest::newRow("public address without public URL")
        << base + QStringList{"--listen=0.0.0.0:8443", "--tls-cert=/x.pem", "--tls-key=/x.key"}
        << "" << 2 << "--public-url is needed when listening on 0.0.0.0";
    QTest::newRow("IPv6 address without public URL")
        << base + QStringList{"--listen=[::]:8443", "--tls-cert=/x.pem", "--tls-key=/x.key"} << ""
        << 2 << "--public-url is needed when listening on ::";
    QTest::newRow("listen without port")
        << base + QStringList{"--listen=localhost"} << "" << 2 << "HOST:PORT";
    // The value is an argument of its own here, not joined with "=", so this row also covers that
    // form. The highest valid port is 65535.
    QTest::newRow("port out of range")
        << base + QStringList{"--listen", "127.0.0.1:70000"} << "" << 2 << "70000";
    QTest::newRow("not a number") << base + QStringList{"--workers=many"} << "" << 2 << "--workers";
    QTest::newRow("certificate without key")
        << base + QStringList{"--tls-cert=/x.pem"} << "" << 2 << "--tls-key";
    QTest::newRow("smtp without host")
        << base + QStringList{"--mail=smtp"} << "" << 2 << "--smtp-host";
    QTest::newRow("unknown mail mode")
        << base + QStringList{"--mail=pigeon"} << "" << 2 << "console, folder or smtp";
    QTest::newRow("unknown option")
        << base + QStringList{"--colour=blue"} << "" << 2 << "unknown option --colour";
    QTest::newRow("missing value")
        << base + QStringList{"--data-dir"} << "" << 2 << "needs a value";
    // The setting comes from a variable, so the message has to name the variable and not an
    // option.
    QTest::newRow("bad environment")
        << base << "KESTRIM_SYNC_RATE_LIMIT=-1" << 2 << "KESTRIM_SYNC_RATE_LIMIT";
    QTest::newRow("bad database URL")
        << base + QStringList{"--database-url=mysql://x"} << "" << 2 << "postgresql://";
    // Relies on nothing listening on port 1 of the loopback address.
    QTest::newRow("unreachable database")
        << base + QStringList{"--database-url=postgresql://kestrim@127.0.0.1:1/none"} << "" << 1
        << "cannot connect to PostgreSQL";
    // A loopback address needs no public URL, so the start gets as far as loading the certificate.
    QTest::newRow("unreadable certificate")
        << base + QStringList{"--tls-cert=/nonexistent.pem", "--tls-key=/nonexistent.key",
                              "--listen=127.0.0.1:0"}
        << "" << 1 << "cannot use the TLS certificate";
}

void TstServerProcess::badSettings() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, environment);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // The row's variable is added to the inherited environment. "KESTRIM_SYNC_RATE_LIMIT=-1" is
    // split at the first "=" into the name and the value "-1".
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!environment.isEmpty())
        env.insert(environment.section(u'=', 0, 0), environment.section(u'=', 1));
    const auto result = runToEnd(arguments, env);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
}

// All limiting state lives in the database: failures counted by one instance lock the
// account on the other. The admin command lifts the lock.
void TstServerProcess::twoInstancesShareLockouts() {
    const QString url = QString::fromStdString(synctest::postgresUrl());
    {
        // The store is dropped together with the block, before either instance connects; only the
        // emptied database is needed.
        QTemporaryDir scratch;
        synctest::freshStore(QStringLiteral("postgresql"), scratch); // empty tables
    }
    const QStringList common =
        tlsArguments() + QStringList{QStringLiteral("--database-url=") + url};
    Instance a(common);
    Instance b(common);

    QVERIFY(a.call({{"action", "register"}, {"email", kEmail}, {"password", kPassword}})
                .find("reg_success") != std::string::npos);
    const std::string token = a.nextMailToken();
    // The first instance made the token and mailed it, so the second can accept it only by way of
    // the shared database.
    const auto page = b.client()->Get(("/verify?token=" + token).c_str()); // the other one
    QVERIFY(page && page->status == 200);
    const synctest::Fields right{{"action", "login"}, {"email", kEmail}, {"password", kPassword}};
    QCOMPARE(QString::fromStdString(b.call(right)), QStringLiteral("{\"success\":true}"));

    // Four failures on one instance and the fifth on the other. With a count per process, the
    // second would have seen a single failure and answered invalid_creds instead of
    // account_locked.
    for (int i = 0; i < 4; ++i)
        QVERIFY(a.call({{"action", "login"}, {"email", kEmail}, {"password", "guess"}})
                    .find("invalid_creds") != std::string::npos);
    QVERIFY(b.call({{"action", "login"}, {"email", kEmail}, {"password", "guess"}})
                .find("account_locked") != std::string::npos);
    // The right password is refused on both, although the second instance accepted it just before
    // the guesses.
    QVERIFY(a.call(right).find("account_locked") != std::string::npos);
    QVERIFY(b.call(right).find("account_locked") != std::string::npos);

    const QStringList admin{QStringLiteral("--database-url=") + url, QStringLiteral("admin")};
    auto result = runToEnd(admin + QStringList{QStringLiteral("counts")});
    QCOMPARE(result.exitCode, 0);
    // Both instances see the same loopback client, so the five failures make one locked pair, not
    // two.
    QVERIFY2(result.out.contains(QStringLiteral("accounts 1\nverified 1\nvaults 0\n"
                                                "locked (account, address) pairs 1")),
             qPrintable(result.out));
    // Written in another case than at sign-up: the command has to find the account all the same.
    result =
        runToEnd(admin + QStringList{QStringLiteral("unlock"), QStringLiteral("ADA@example.org")});
    QCOMPARE(result.exitCode, 0);
    // The running instance has to notice the unlock without a restart.
    QCOMPARE(QString::fromStdString(a.call(right)), QStringLiteral("{\"success\":true}"));

    result = runToEnd(admin + QStringList{QStringLiteral("list")});
    QVERIFY(result.out.contains(QStringLiteral("ada@example.org\tyes\tno\t")));
    // An address without an account ends with 1, an unknown admin command further down with 2.
    QCOMPARE(runToEnd(admin + QStringList{QStringLiteral("delete"), QStringLiteral("nobody@x")})
                 .exitCode,
             1);
    QCOMPARE(runToEnd(admin + QStringList{QStringLiteral("delete"), QString::fromStdString(kEmail)})
                 .exitCode,
             0);
    // The account was deleted by another process, and this instance had accepted the password
    // before; it has to refuse it now.
    QVERIFY(b.call(right).find("invalid_creds") != std::string::npos);
    QCOMPARE(runToEnd(admin + QStringList{QStringLiteral("frobnicate")}).exitCode, 2);
}

// SIGTERM while a request is half-sent: the service finishes it, answers, and exits 0.
void TstServerProcess::sigtermFinishesRequestInFlight() {
    const QString data = m_dir.filePath(QStringLiteral("sigterm"));
    // Started without TLS, so that the raw socket below can speak plain HTTP.
    Instance server({QStringLiteral("--data-dir=") + data});
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Built before the head, which has to announce its exact length.
    const std::string body =
        synctest::encodeForm({{"action", "register"}, {"email", kEmail}, {"password", kPassword}});
    // With "Expect: 100-continue" the server answers once it has read the head. This gives the
    // test a moment when the request has begun and its body is still missing.
    const std::string head = "POST /api.php HTTP/1.1\r\nHost: localhost\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\n"
                             "Expect: 100-continue\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    QCOMPARE(write(fd, head.data(), head.size()), ssize_t(head.size()));
    // "100 Continue" proves that a worker is inside this request.
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    QVERIFY(n > 0);
    QVERIFY(std::string(buffer, std::size_t(n)).starts_with("HTTP/1.1 100 Continue"));

    // The signal has to go out before the body; the other way round, the request might be finished
    // before the shutdown begins.
    QCOMPARE(kill(pid_t(server.pid()), SIGTERM), 0);
    QCOMPARE(write(fd, body.data(), body.size()), ssize_t(body.size()));
    std::string reply;
    // Reads until the server closes the connection. The request did not ask for that, so the
    // shutdown has to do it, or the loop would go on waiting.
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        reply.append(buffer, std::size_t(n));
    close(fd);
    QVERIFY2(reply.starts_with("HTTP/1.1 200 OK"), reply.c_str());
    // The end of the JSON text shows that the reply was not cut off.
    QVERIFY(reply.ends_with("{\"msg\":\"reg_success\",\"success\":true}"));

    // A normal exit with 0 shows that the program handled the signal; a process that SIGTERM
    // itself had ended would count as crashed.
    QVERIFY(server.process().waitForFinished(30000));
    QCOMPARE(server.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.process().exitCode(), 0);
    QVERIFY(server.nextMailToken().size() == 32); // the queued mail went out before the end
}

// `admin backup` copies a SQLite database the running service is writing to: the copy opens
// on its own and holds what was stored; it is owner-only and never overwrites a file. A
// PostgreSQL database is pointed to its own tools.
void TstServerProcess::backupWhileServing() {
    const QString data = m_dir.filePath(QStringLiteral("backup"));
    Instance server(tlsArguments() + QStringList{QStringLiteral("--data-dir=") + data});
    QVERIFY(server.call({{"action", "register"}, {"email", kEmail}, {"password", kPassword}})
                .find("reg_success") != std::string::npos);
    const QString copy = m_dir.filePath(QStringLiteral("copy.db"));
    // The same command runs twice: the first run creates the copy, the second has to refuse
    // because the file is there.
    const QStringList admin{QStringLiteral("--data-dir=") + data, QStringLiteral("admin"),
                            QStringLiteral("backup"), copy};
    auto result = runToEnd(admin);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    // The service goes on writing while the copy is read.
    QVERIFY(
        server.call({{"action", "register"}, {"email", "bob@example.org"}, {"password", kPassword}})
            .find("reg_success") != std::string::npos);
    // Opened by the test itself while the service still runs on the original. The address looked
    // up below was registered before the backup.
    auto store = kestrim::sync::openStore("sqlite:" + copy.toStdString(), {});
    QCOMPARE(store->migrate(), 4);
    QVERIFY(store->findAccount(kEmail));
    // Masks out reading and writing by the owner; nothing may be left. Qt reports the rights of
    // the current user as well as the owner's, so both are masked. Mode 0600 leaves nothing, while
    // 0640 would leave the group's read right.
    QCOMPARE(QFileInfo(copy).permissions() &
                 ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFile::Permissions());

    result = runToEnd(admin);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains(QStringLiteral("cannot create")), qPrintable(result.err));
    // Uses a file name not taken yet, so the refusal cannot come from an existing file.
    result = runToEnd(
        {QStringLiteral("--database-url=") + QString::fromStdString(synctest::postgresUrl()),
         QStringLiteral("admin"), QStringLiteral("backup"),
         m_dir.filePath(QStringLiteral("pg.db"))});
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.err.contains(QStringLiteral("pg_dump")));
}

// QProcess gets a QCoreApplication here, and no display is needed.
QTEST_GUILESS_MAIN(TstServerProcess)
#include "tst_server_process.moc"
