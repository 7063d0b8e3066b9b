/*
 * Runs the polkit-backed verification service against mock D-Bus peers, so that its answers can be
 * checked without a real authority or fingerprint reader. initTestCase() starts a private bus and
 * connects to it. Each test then starts the mocks it needs, shapes their replies by sending them
 * snippets of Python, and builds a service on the shared connection. The service's coroutine
 * results are awaited in place. cleanup() stops the mocks and waits for their names to vanish,
 * because startMock() takes a registered name as the sign that its process is ready.
 */
#include "platform/polkit_verification.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTest>
#include <memory>
#include <pwd.h>
#include <qcoro/qcorotask.h>
#include <unistd.h>

using kestrim::BiometricKind;
using kestrim::PolkitVerification;
using kestrim::VerificationOutcome;

// Lets the enum be used as a column type in the data tables, which store their cells as QVariant.
Q_DECLARE_METATYPE(VerificationOutcome)

// Runs the service against python-dbusmock peers on a private bus that stands in for the
// system bus: the polkitd template (plus the calls it lacks) and a small fprintd.
namespace {

// The control interface that dbusmock adds to its objects. Calls to it change the mock itself,
// while the service under test talks to the ordinary polkit and fprintd interfaces.
const QString kMockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
const QString kPolkitName = QStringLiteral("org.freedesktop.PolicyKit1");
const QString kPolkitPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString kPolkitInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
const QString kFprintName = QStringLiteral("net.reactivated.Fprint");
const QString kFprintManager = QStringLiteral("/net/reactivated/Fprint/Manager");

// The name fprintd should be asked about. An account without a passwd entry gives a null pointer,
// which becomes an empty string here.
QString userName() {
    const passwd* entry = getpwuid(getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// A Python literal for a string.
QString py(const QString& text) {
    // Nothing is escaped, so the text must not contain a double quote, a backslash or a line
    // break. The callers pass action ids, bus names, object paths, finger names and the user name.
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// One method of dbusmock's AddObject: name, in and out signatures, Python code.
struct MockMethod {
    // The order of the fields is the order on the wire, so it must match both streaming operators
    // below.
    QString name, inSignature, outSignature, code;
};

// The begin and end calls wrap the four strings into one D-Bus struct, (ssss). A list of them then
// travels as a(ssss), the form AddObject expects for its methods.
QDBusArgument& operator<<(QDBusArgument& argument, const MockMethod& method) {
    argument.beginStructure();
    argument << method.name << method.inSignature << method.outSignature << method.code;
    argument.endStructure();
    return argument;
}

// The tests only send this type, but qDBusRegisterMetaType needs both directions in order to
// register it.
const QDBusArgument& operator>>(const QDBusArgument& argument, MockMethod& method) {
    argument.beginStructure();
    argument >> method.name >> method.inSignature >> method.outSignature >> method.code;
    argument.endStructure();
    return argument;
}

// Runs an event loop until the coroutine has finished, so D-Bus replies can arrive while the test
// function stands still. The task is moved because it cannot be copied.
template <typename T> T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

} // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template, which has to
// happen at global scope. QVariant::fromValue depends on it.
Q_DECLARE_METATYPE(MockMethod)

class TestPolkitVerification : public QObject {
    Q_OBJECT

    QProcess m_busDaemon;
    QString m_address;
    // QDBusConnection has no default constructor, so the member starts as an unconnected
    // placeholder until initTestCase() assigns the real connection.
    QDBusConnection m_bus{QString()};
    std::vector<std::unique_ptr<QProcess>> m_mocks;

    // Starts a dbusmock process on the private bus and waits until it owns `name`.
    bool startMock(const QString& name, const QStringList& arguments) {
        auto mock = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With --system, dbusmock connects to the system bus, and this variable points that at the
        // private one. Without it the mock would try to claim its name on the machine's own bus.
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
        mock->setProcessEnvironment(environment);
        // Passes the mock's error output through to the test's own, so a Python traceback shows up
        // in the test log.
        mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock->start(QStringLiteral(KESTRIM_DBUSMOCK_PYTHON),
                    QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock"),
                                QStringLiteral("--system")} +
                        arguments);
        // Stored before the wait, so that cleanup() also stops a mock that never managed to claim
        // its name.
        m_mocks.push_back(std::move(mock));
        // Asks the bus repeatedly for up to 20 seconds and returns false if the name does not
        // appear. Callers have to check the result before they talk to the mock.
        return QTest::qWaitFor([&] { return m_bus.interface()->isServiceRegistered(name).value(); },
                               20000);
    }

    bool startAuthority() {
        return startMock(kPolkitName, {QStringLiteral("--template"), QStringLiteral("polkitd")});
    }

    // The template has no EnumerateActions: add one that lists these actions.
    void knowActions(const QStringList& ids) {
        // Each entry ends in a comma, which Python accepts after the last element, so one id and
        // several ids are built alike. With no ids the list is empty, and the explicit signature
        // in the reply still gives the array its type.
        QString list;
        for (const QString& id : ids)
            list += QStringLiteral("(%1, 'd', 'm', 'Kestrim', '', '', dbus.UInt32(2), "
                                   "dbus.UInt32(2), dbus.UInt32(2), {}),")
                        .arg(py(id));
        mockCall(
            kPolkitName, kPolkitPath, QStringLiteral("AddMethod"),
            {kPolkitInterface, QStringLiteral("EnumerateActions"), QStringLiteral("s"),
             QStringLiteral("a(ssssssuuua{ss})"),
             QStringLiteral("ret = dbus.Array([%1], signature='(ssssssuuua{ss})')").arg(list)});
    }

    // Adding a method under an existing name replaces the template's version. The code gets the
    // five inputs as args and must set ret to three values: authorised, challenge and a details
    // map.
    void replaceCheckAuthorization(const QString& code) {
        mockCall(kPolkitName, kPolkitPath, QStringLiteral("AddMethod"),
                 {kPolkitInterface, QStringLiteral("CheckAuthorization"),
                  QStringLiteral("(sa{sv})sa{ss}us"), QStringLiteral("(bba{ss})"), code});
    }

    void mockCall(const QString& service, const QString& path, const QString& method,
                  const QVariantList& arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, kMockInterface, method);
        call.setArguments(arguments);
        const QDBusMessage reply = m_bus.call(call);
        // On failure this returns from the helper only. The test is marked as failed, but its
        // function carries on after the call.
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    // fprintd with one device per entry: the fingers it lists for the current user.
    bool startFprintd(const QList<QStringList>& devices) {
        if (!startMock(kFprintName, {kFprintName, kFprintManager,
                                     QStringLiteral("net.reactivated.Fprint.Manager")}))
            return false;
        QStringList paths;
        for (int i = 0; i < devices.size(); ++i) {
            const QString path = QStringLiteral("/net/reactivated/Fprint/Device/%1").arg(i);
            paths << QStringLiteral("dbus.ObjectPath(%1)").arg(py(path));
            // An empty finger list turns the condition into "not []", which is true, so the call
            // raises. With left-thumb the list is not empty, and the call returns that finger as
            // long as the user name matches.
            QStringList fingers;
            for (const QString& finger : devices[i])
                fingers << py(finger);
            // fprintd's answer for a user without prints is an error, not an empty list.
            const QString code =
                QStringLiteral("if args[0] != %1 or not [%2]:\n"
                               "    raise dbus.exceptions.DBusException('No prints', "
                               "name='net.reactivated.Fprint.Error.NoEnrolledPrints')\n"
                               "ret = [%2]")
                    .arg(py(userName()), fingers.join(u','));
            const QList<MockMethod> methods{{QStringLiteral("ListEnrolledFingers"),
                                             QStringLiteral("s"), QStringLiteral("as"), code}};
            // Built by hand instead of through mockCall() because a failure here has to reach the
            // caller as false.
            QDBusMessage call = QDBusMessage::createMethodCall(
                kFprintName, kFprintManager, kMockInterface, QStringLiteral("AddObject"));
            call << QVariant::fromValue(QDBusObjectPath(path))
                 << QStringLiteral("net.reactivated.Fprint.Device") << QVariantMap()
                 << QVariant::fromValue(methods);
            const QDBusMessage reply = m_bus.call(call);
            if (reply.type() != QDBusMessage::ReplyMessage) {
                qWarning() << reply.errorMessage();
                return false;
            }
        }
        // Added last, when all the device paths are known. The empty interface name selects the
        // manager's own interface, given when the mock was started. Without devices the reply is
        // an empty array that still has the object path type.
        mockCall(kFprintName, kFprintManager, QStringLiteral("AddMethod"),
                 {QString(), QStringLiteral("GetDevices"), QString(), QStringLiteral("ao"),
                  QStringLiteral("ret = dbus.Array([%1], signature='o')").arg(paths.join(u','))});
        return true;
    }

private slots:
    void initTestCase() {
        // Comes before any process is started. Skipping in initTestCase() skips the whole test
        // class.
        if (QStringLiteral(KESTRIM_DBUSMOCK_PYTHON).isEmpty())
            QSKIP("python3-dbusmock is not installed");
        // Both the struct and its list must be registered before the first AddObject call, or Qt
        // cannot marshal the argument.
        qDBusRegisterMetaType<MockMethod>();
        qDBusRegisterMetaType<QList<MockMethod>>();
        // --nofork keeps the daemon a direct child, so terminate() reaches it later.
        // --print-address=1 writes the bus address to standard output, where it is read below.
        m_busDaemon.start(QStringLiteral("dbus-daemon"),
                          {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
        QVERIFY(m_busDaemon.waitForStarted());
        QVERIFY(m_busDaemon.waitForReadyRead(10000));
        // The line ends in a newline, which must be removed before the address can be used to
        // connect or be handed to the mocks.
        m_address = QString::fromUtf8(m_busDaemon.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
        m_bus = QDBusConnection::connectToBus(m_address, QStringLiteral("stand-in-system-bus"));
        QVERIFY(m_bus.isConnected());
    }

    void cleanup() {
        // Runs after every test function and every data row, so each of them begins without an
        // authority and without fprintd.
        for (auto& mock : m_mocks) {
            mock->terminate();
            mock->waitForFinished(5000);
        }
        m_mocks.clear();
        // The bus may drop a name slightly after its process has ended. If the next test began
        // before that, startMock() would see the old owner and return too early.
        QVERIFY(QTest::qWaitFor([&] {
            return !m_bus.interface()->isServiceRegistered(kPolkitName).value() &&
                   !m_bus.interface()->isServiceRegistered(kFprintName).value();
        }));
    }

    void cleanupTestCase() {
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-system-bus"));
        m_busDaemon.terminate();
        m_busDaemon.waitForFinished(5000);
    }

    // This machine's case: no system bus at all. The gate opens at once.
    void withoutBus() {
        const QDBusConnection absent = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/kestrim-test-bus"), QStringLiteral("absent"));
        QVERIFY(!absent.isConnected());
        PolkitVerification service(absent);
        // Comparing with an optional that holds false demands an actual "no". A failed reply
        // without a value would not match.
        QCOMPARE(await(service.isDeviceSupported()).value, std::optional(false));
        QCOMPARE(await(service.canCheckBiometrics()).value, std::optional(false));
        QCOMPARE(await(service.enrolledBiometrics()).value, std::optional(QList<BiometricKind>()));
        // An unsupported device makes the gate skip this call, but if it is made anyway it must
        // fail and not report success.
        QVERIFY(await(service.verifyUser({})).failed());
        QDBusConnection::disconnectFromBus(QStringLiteral("absent"));
    }

    void withoutAuthority() {
        // The bus is up but nobody owns the polkit name. That has to read as "not supported",
        // unlike an authority that answers with an error.
        PolkitVerification service(m_bus);
        QCOMPARE(await(service.isDeviceSupported()).value, std::optional(false));
        QCOMPARE(await(service.canCheckBiometrics()).value, std::optional(false));
        // Only reached when the gate was not told "unsupported"; never a silent pass.
        const auto verified = await(service.verifyUser({}));
        QVERIFY(verified.failed());
        QVERIFY(!verified.error.isEmpty());
    }

    void supportedWhenTheAuthorityKnowsTheAction_data() {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("supported");
        // The foreign action comes first, so the service has to search the whole list and not just
        // look at its first entry.
        QTest::newRow("policy installed") << QStringList{QStringLiteral("org.example.other"),
                                                         QString(PolkitVerification::kUnlockAction)}
                                          << true;
        QTest::newRow("run from the build folder, no policy")
            << QStringList{QStringLiteral("org.example.other")} << false;
        QTest::newRow("authority knows no actions") << QStringList() << false;
    }

    void supportedWhenTheAuthorityKnowsTheAction() {
        QFETCH(QStringList, actions);
        QFETCH(bool, supported);
        QVERIFY(startAuthority());
        // Must follow startAuthority(), since it changes a running mock, and come before the
        // service asks its first question.
        knowActions(actions);
        PolkitVerification service(m_bus);
        QCOMPARE(await(service.isDeviceSupported()).value, std::optional(supported));
        QCOMPARE(await(service.canCheckBiometrics()).value, std::optional(supported));
    }

    void failingAuthorityIsAnError() {
        QVERIFY(startAuthority());
        mockCall(kPolkitName, kPolkitPath, QStringLiteral("AddMethod"),
                 {kPolkitInterface, QStringLiteral("EnumerateActions"), QStringLiteral("s"),
                  QStringLiteral("a(ssssssuuua{ss})"),
                  QStringLiteral("raise dbus.exceptions.DBusException('Backend exploded', "
                                 "name='org.freedesktop.PolicyKit1.Error.Failed')")});
        PolkitVerification service(m_bus);
        const auto supported = await(service.isDeviceSupported());
        QVERIFY(supported.failed());
        // The message of the D-Bus error is passed on word for word, without the error name.
        QCOMPARE(supported.error, QStringLiteral("Backend exploded"));
    }

    void verifyAsksForTheUnlockActionWithInteraction() {
        QVERIFY(startAuthority());
        // Authorised only when asked exactly as the agent needs it: this process as the
        // subject, the app's action, no details, user interaction allowed.
        replaceCheckAuthorization(
            QStringLiteral("subject, action, details, flags, cancel = args\n"
                           "ok = (subject[0] == 'system-bus-name' and subject[1]['name'] == %1 "
                           "and action == %2 and len(details) == 0 and flags == 1)\n"
                           "ret = (ok, False, {})")
                .arg(py(m_bus.baseService()), py(QString(PolkitVerification::kUnlockAction))));
        PolkitVerification service(m_bus);
        QCOMPARE(await(service.verifyUser({})).value, std::optional(VerificationOutcome::Verified));
    }

    void verifyOutcome_data() {
        QTest::addColumn<QString>("allowed"); // the template's SetAllowed, or empty
        QTest::addColumn<VerificationOutcome>("outcome");
        QTest::newRow("allowed") << QString(PolkitVerification::kUnlockAction)
                                 << VerificationOutcome::Verified;
        QTest::newRow("refused or dismissed") << QString() << VerificationOutcome::NotVerified;
    }

    void verifyOutcome() {
        QFETCH(QString, allowed);
        QFETCH(VerificationOutcome, outcome);
        QVERIFY(startAuthority());
        // In the refused row the template is left as it started, with no action allowed, and its
        // refusal must arrive as NotVerified and not as an error.
        if (!allowed.isEmpty())
            mockCall(kPolkitName, kPolkitPath, QStringLiteral("SetAllowed"),
                     {QStringList{allowed}});
        PolkitVerification service(m_bus);
        QCOMPARE(await(service.verifyUser({})).value, std::optional(outcome));
    }

    void verifyErrorCarriesItsText() {
        QVERIFY(startAuthority());
        replaceCheckAuthorization(
            QStringLiteral("raise dbus.exceptions.DBusException('Action is not registered', "
                           "name='org.freedesktop.PolicyKit1.Error.Failed')"));
        PolkitVerification service(m_bus);
        const auto verified = await(service.verifyUser({}));
        QVERIFY(verified.failed());
        QCOMPARE(verified.error, QStringLiteral("Action is not registered"));
    }

    // An authority without an agent answers with a challenge no prompt will ever show.
    void authorityWithoutAgentOffersNoVerification() {
        QVERIFY(startAuthority());
        knowActions({QString(PolkitVerification::kUnlockAction)});
        // Not authorised, but the challenge flag is set. With both flags false the answer would be
        // a plain refusal instead.
        replaceCheckAuthorization(QStringLiteral("ret = (False, True, {})"));
        PolkitVerification service(m_bus);
        QCOMPARE(await(service.isDeviceSupported()).value, std::optional(true));
        QCOMPARE(await(service.verifyUser({})).value,
                 std::optional(VerificationOutcome::Unavailable));
        // The mock still lists the action, so only the service's own memory of the challenge can
        // turn this answer from true to false. The test therefore has to keep using the same
        // service object.
        QCOMPARE(await(service.isDeviceSupported()).value, std::optional(false));
        QCOMPARE(await(service.canCheckBiometrics()).value, std::optional(false));
    }

    void enrolledFingerprints_data() {
        QTest::addColumn<bool>("fprintd");
        QTest::addColumn<QList<QStringList>>("devices");
        QTest::addColumn<bool>("fingerprint");
        QTest::newRow("no fprintd") << false << QList<QStringList>() << false;
        QTest::newRow("no reader") << true << QList<QStringList>() << false;
        // The inner braces stand for one reader with no fingers, not for an empty list of readers.
        // That makes ListEnrolledFingers raise its error, which must count as no prints.
        QTest::newRow("reader without prints") << true << QList<QStringList>{{}} << false;
        QTest::newRow("reader with prints")
            << true << QList<QStringList>{{QStringLiteral("right-index-finger")}} << true;
        // The first reader answers with an error. The search has to go on to the second one
        // instead of stopping or failing.
        QTest::newRow("second reader with prints")
            << true << QList<QStringList>{{}, {QStringLiteral("left-thumb")}} << true;
    }

    void enrolledFingerprints() {
        QFETCH(bool, fprintd);
        QFETCH(QList<QStringList>, devices);
        QFETCH(bool, fingerprint);
        if (fprintd)
            QVERIFY(startFprintd(devices));
        // No authority is started in any row, so the fingerprint lookup has to work without
        // polkit.
        PolkitVerification service(m_bus);
        const auto kinds = await(service.enrolledBiometrics());
        // Checked before the value is dereferenced below. It also demands that a missing fprintd
        // gives an empty list and not a failure.
        QVERIFY(!kinds.failed());
        QCOMPARE(*kinds.value, fingerprint ? QList<BiometricKind>{BiometricKind::Fingerprint}
                                           : QList<BiometricKind>());
    }
};

QTEST_GUILESS_MAIN(TestPolkitVerification)
#include "tst_polkit_verification.moc"
