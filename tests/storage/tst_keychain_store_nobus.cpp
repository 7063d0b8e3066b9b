// The keychain store on a machine without a D-Bus session: every operation must end with
// Failed (not NotFound, not a hang). ctest's timeout for this test is short, so a hang fails it.
#include "storage/keychain_store.h"
#include "store_test_util.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

using kestrim::KeychainStore;
using kestrim::StoreReply;
namespace storekeys = kestrim::storekeys;

class TestKeychainStoreNoBus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyOperationFails_data();
    void everyOperationFails();
    void overlappingOperationsAllFail();

private:
    KeychainStore m_store;
};

void TestKeychainStoreNoBus::initTestCase() {
    QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
    QVERIFY(qEnvironmentVariableIsEmpty("DISPLAY"));
}

void TestKeychainStoreNoBus::everyOperationFails_data() {
    QTest::addColumn<QString>("operation");
    QTest::newRow("read") << QStringLiteral("read");
    QTest::newRow("write") << QStringLiteral("write");
    QTest::newRow("remove") << QStringLiteral("remove");
}

void TestKeychainStoreNoBus::everyOperationFails() {
    QFETCH(QString, operation);
    StoreReply reply;
    if (operation == QLatin1String("read")) {
        reply = QCoro::waitFor(m_store.read(storekeys::local_vault));
    } else if (operation == QLatin1String("write")) {
        reply = QCoro::waitFor(m_store.write(storekeys::local_vault, QStringLiteral("[]")));
    } else {
        reply = QCoro::waitFor(m_store.remove(QStringLiteral("cloud_email")));
    }
    QVERIFY2(reply.failed(), qPrintable(storetest::describe(reply, true)));
    QVERIFY(!reply.error.isEmpty());
    QVERIFY(reply.value.isEmpty());
}

void TestKeychainStoreNoBus::overlappingOperationsAllFail() {
    QList<int> completion;
    const QStringList replies = storetest::runOverlapping(
        m_store, {"write a 1", "read a", "remove a", "read b"}, completion);
    QCOMPARE(replies, QStringList(4, QStringLiteral("Failed")));
    QCOMPARE(completion, (QList<int>{0, 1, 2, 3}));
}

int main(int argc, char** argv) {
    // No session bus to reach: no address, no X display to autolaunch one from, and a runtime
    // directory without the systemd user bus socket.
    QTemporaryDir runtimeDir;
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
    qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    TestKeychainStoreNoBus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keychain_store_nobus.moc"
