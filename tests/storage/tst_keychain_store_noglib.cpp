// Without Qt's GLib event dispatcher the Secret Service replies never arrive; the keychain store
// must say Failed at once instead of leaving every operation pending. Runs in a private session
// with a working keyring, so only the event loop is missing.
#include "storage/keychain_store.h"
#include "store_test_util.h"

#include <QCoreApplication>
#include <QTest>

using kestrim::KeychainStore;

class TestKeychainStoreNoGlib : public QObject {
    Q_OBJECT
private slots:
    void operationsFailInsteadOfHanging();

private:
    KeychainStore m_store;
};

void TestKeychainStoreNoGlib::operationsFailInsteadOfHanging() {
    QList<int> completion;
    const QStringList replies =
        storetest::runOverlapping(m_store, {"write a 1", "read a", "remove a"}, completion);
    QCOMPARE(replies, QStringList(3, QStringLiteral("Failed")));
}

int main(int argc, char** argv) {
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    TestKeychainStoreNoGlib test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keychain_store_noglib.moc"
