// Mail from kestrim-sync through a real SMTP server (aiosmtpd on loopback): STARTTLS with
// authentication, implicit TLS, plain; the mail's recipient, subject and the link or token it
// carries; refusals when TLS or the password is wrong; and the mail folder mode.
#include "server/accounts/account_service.h"
#include "server/mail/messages.h"
#include "server_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace kestrim::sync;

namespace {

// Each SMTP test starts a small SMTP server as a child process, sends a mail through the mailer
// under test and reads back what the server stored. A Sink owns that process: its constructor
// returns once the port is known, and mails() reads the numbered JSON files in the folder the test
// handed over. bodyOf() decodes the text of such a mail, or of an .eml file in folder mode, so
// that the tests can search it. The registration test puts the account service and its mail queue
// in front, and the queue has to be flushed before mails() is read.
QString python() {
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

// The SMTP sink in one mode, until the object goes.
class Sink {
public:
    // Blocks until the sink has printed one whole line, "ready " and its port. waitForReadyRead()
    // also returns false when the process ends or cannot start, so a missing Python aborts the
    // test program here instead of hanging it.
    Sink(const QString& mode, const QString& folder)
        : m_folder(folder) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(python(), {QStringLiteral(KESTRIM_SMTP_SINK), folder, mode,
                                   QStringLiteral(KESTRIM_TEST_SERVER_CERT_FILE),
                                   QStringLiteral(KESTRIM_TEST_SERVER_KEY_FILE)});
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(30000))
                qFatal("the SMTP sink did not start (python3-aiosmtpd installed?)");
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.startsWith("ready "))
            qFatal("unexpected output of the SMTP sink: %s", line.constData());
        // "ready " is six characters long, so "ready 40213" gives 40213.
        m_port = line.mid(6).toInt();
    }
    // The end of its standard input tells the sink to stop; after ten seconds it is killed. The
    // last wait collects a killed process before QProcess is destroyed, and returns at once if the
    // sink has already ended.
    ~Sink() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }
    int port() const { return m_port; }
    // The mails it accepted, in order.
    QList<QJsonObject> mails() const {
        QList<QJsonObject> out;
        // The files count up from 1 without gaps, so the first one that does not open ends the
        // list. Before any mail 1.json is missing and the list is empty.
        for (int i = 1;; ++i) {
            QFile file(QDir(m_folder).filePath(QStringLiteral("%1.json").arg(i)));
            if (!file.open(QIODevice::ReadOnly))
                return out;
            out << QJsonDocument::fromJson(file.readAll()).object();
        }
    }

private:
    QString m_folder;
    QProcess m_process;
    int m_port = 0;
};

// The text part of a mail as composed: Base64 lines after the blank line.
QString bodyOf(const QString& data) {
    // The 4 skips CR LF CR LF, which the mail passed in has to contain. fromBase64() ignores
    // characters outside its alphabet, so the line breaks within the encoded text need no removal.
    const auto start = data.indexOf(QStringLiteral("\r\n\r\n"));
    return QString::fromUtf8(QByteArray::fromBase64(data.mid(start + 4).toLatin1()));
}

} // namespace

class TstServerMail : public QObject {
    Q_OBJECT

private slots:
    void delivery_data();
    void delivery();
    void registrationMailCarriesWorkingLink();
    void folderMode();
};

void TstServerMail::delivery_data() {
    QTest::addColumn<QString>("sinkMode");
    QTest::addColumn<int>("security"); // SmtpSecurity
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("failure"); // "" = delivered
    QTest::newRow("STARTTLS with authentication")
        << "starttls" << int(SmtpSecurity::StartTls) << "tester"
        << "secret"
        << "";
    QTest::newRow("implicit TLS with authentication") << "tls" << int(SmtpSecurity::Tls) << "tester"
                                                      << "secret"
                                                      << "";
    QTest::newRow("plain relay") << "plain" << int(SmtpSecurity::None) << ""
                                 << ""
                                 << "";
    // The sink runs in its plain mode while the mailer insists on STARTTLS: it has to give up
    // rather than deliver in the clear.
    QTest::newRow("STARTTLS required, not offered")
        << "plain" << int(SmtpSecurity::StartTls) << "tester"
        << "secret"
        << "SMTP";
    // Only the password differs from the first row, so the refusal can only come from the
    // authentication.
    QTest::newRow("wrong password") << "starttls" << int(SmtpSecurity::StartTls) << "tester"
                                    << "guess"
                                    << "SMTP";
}

void TstServerMail::delivery() {
    QFETCH(QString, sinkMode);
    QFETCH(int, security);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, failure);
    // Declared before the sink and so destroyed after it: the folder exists for as long as the
    // process may write to it.
    QTemporaryDir dir;
    Sink sink(sinkMode, dir.path());
    SmtpSettings smtp;
    smtp.host = "127.0.0.1";
    smtp.port = sink.port();
    smtp.security = SmtpSecurity(security);
    smtp.user = user.toStdString();
    smtp.password = password.toStdString();
    smtp.from = "sync@example.org";
    smtp.caFile = KESTRIM_TEST_CA_FILE;
    smtp.timeoutSeconds = 30;
    auto mailer = makeSmtpMailer(smtp);
    const Mail mail =
        resetMail(Language::German, "Jörg@example.org", "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 60);
    // Stays empty when send() returns normally; the checks below take that as delivered.
    QString error;
    try {
        mailer->send(mail);
    } catch (const MailError& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty()) {
        QVERIFY2(error.startsWith(failure), qPrintable(error));
        // An error alone is not enough: the sink must not have accepted the mail either.
        QVERIFY(sink.mails().isEmpty());
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const auto mails = sink.mails();
    QCOMPARE(mails.size(), 1);
    const QJsonObject got = mails.first();
    QCOMPARE(got.value(QStringLiteral("mail_from")).toString(), QStringLiteral("sync@example.org"));
    // The "ö" has to arrive unchanged in the envelope here and in the To header below.
    QCOMPARE(got.value(QStringLiteral("rcpt_tos")).toArray().first().toString(),
             QStringLiteral("Jörg@example.org"));
    // True for both "starttls" and "tls", so a STARTTLS session that stayed unencrypted fails
    // here.
    QCOMPARE(got.value(QStringLiteral("tls")).toBool(), sinkMode != QLatin1String("plain"));
    QCOMPARE(got.value(QStringLiteral("auth_user")).toString(), user);
    const QString data = got.value(QStringLiteral("data")).toString();
    QVERIFY(data.contains(QStringLiteral("\r\nTo: Jörg@example.org\r\n")));
    QVERIFY(data.contains(QStringLiteral("Subject: Kestrim Auth: Reset-Token\r\n")));
    const QString body = bodyOf(data);
    // The token has to stand alone on its indented line, where the user can copy it without
    // picking up other text.
    QVERIFY2(body.contains(QStringLiteral("\n    ABCDEFGHIJKLMNOPQRSTUVWXYZ234567\n")),
             qPrintable(body));
    QVERIFY(body.contains(QStringLiteral("60 Minuten gültig")));
}

// The whole road: sign-up through the rules, the mail through SMTP, the link it carries
// verifies the account.
void TstServerMail::registrationMailCarriesWorkingLink() {
    QTemporaryDir dir;
    Sink sink(QStringLiteral("starttls"), dir.filePath(QStringLiteral(".")));
    SmtpSettings smtp;
    smtp.host = "127.0.0.1";
    smtp.port = sink.port();
    // The security field keeps its default here, which therefore has to work with a sink in
    // STARTTLS mode.
    smtp.user = "tester";
    smtp.password = "secret";
    smtp.from = "sync@example.org";
    smtp.caFile = KESTRIM_TEST_CA_FILE;
    auto store = synctest::freshStore(QStringLiteral("sqlite"), dir);
    // One pass over 64 KiB in one lane keeps the hashing cheap.
    const PasswordHasher hasher({1, 64, 1});
    AccountSettings settings;
    settings.publicUrl = "https://sync.example.org:8443";
    // The same instant serves for sign-up and verification, so the link cannot expire in between.
    std::int64_t now = 1'800'000'000;
    {
        // The block destroys the service first and the queue after it, both before the store they
        // worked on is read again below.
        MailQueue queue(makeSmtpMailer(smtp));
        AccountService service(*store, queue, hasher, settings);
        const Reply reply = service.handle(synctest::encodeForm({{"action", "register"},
                                                                 {"email", "ada@example.org"},
                                                                 {"password", "a long password"}}),
                                           {"192.0.2.1", "en-US,en;q=0.9", now});
        QCOMPARE(reply.status, 200);
        // handle() only queues the mail; without the flush the sink's folder could still be empty.
        queue.flush();
        const auto mails = sink.mails();
        QCOMPARE(mails.size(), 1);
        QCOMPARE(mails.first().value(QStringLiteral("rcpt_tos")).toArray().first().toString(),
                 QStringLiteral("ada@example.org"));
        const QString body = bodyOf(mails.first().value(QStringLiteral("data")).toString());
        const auto at = body.indexOf(QStringLiteral("https://sync.example.org:8443/verify?token="));
        QVERIFY2(at >= 0, qPrintable(body));
        // Takes what follows the first "=", then cuts at the end of the line:
        // "...verify?token=ABC\nmore" gives "ABC\nmore" and then "ABC".
        const QString token = body.mid(at).section(u'=', 1).section(u'\n', 0, 0);
        QCOMPARE(service.verifyEmail(token.toStdString(), {"192.0.2.1", "", now}),
                 VerifyOutcome::Verified);
    }
    QVERIFY(store->findAccount("ada@example.org")->verified);
}

void TstServerMail::folderMode() {
    QTemporaryDir dir;
    // The test does not create this folder; the mailer has to.
    const QString folder = dir.filePath(QStringLiteral("mail"));
    auto mailer = makeFolderMailer(folder.toStdString(), "sync@example.org");
    mailer->send(verificationMail(Language::English, "ada@example.org",
                                  "https://localhost:8443/verify?token=TOKEN", 24));
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.eml")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QFile file(QDir(folder).filePath(files.first()));
    // Opened without QIODevice::Text, so the CR LF line ends that bodyOf() and the header check
    // look for are kept.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString data = QString::fromUtf8(file.readAll());
    QVERIFY(data.contains(QStringLiteral("To: ada@example.org\r\n")));
    QVERIFY(bodyOf(data).contains(QStringLiteral("https://localhost:8443/verify?token=TOKEN")));
}

// Gives the tests a QCoreApplication without any GUI, so they run on a machine with no display.
QTEST_GUILESS_MAIN(TstServerMail)
#include "tst_server_mail.moc"
