// The in-memory store that controller tests use in place of the keychain: it must answer like the
// real store, and its failure switches must act once and change nothing.
#include "storage/memory_store.h"
#include "store_test_util.h"

#include <QCoreApplication>
#include <QTest>

using kestrim::MemoryStore;
using kestrim::StoreReply;

// Drives a MemoryStore through overlapping scripts, its one-shot failure switches and its locked
// mode, and checks the replies, the journal and the stored values. The two data-driven tests take
// their rows from the _data slot of the same name, which Qt Test runs first. Every test function
// builds a new store for each row, so the expected journals and values start from a known state.
class TestMemoryStore : public QObject {
    Q_OBJECT
private slots:
    void overlappingOperations_data();
    void overlappingOperations();
    void completesOnALaterTurn();
    void failNextActsOnceAndChangesNothing_data();
    void failNextActsOnceAndChangesNothing();
    void lockedKeyring();
};

void TestMemoryStore::overlappingOperations_data() {
    storetest::addOverlappingRows();
}

void TestMemoryStore::overlappingOperations() {
    QFETCH(QStringList, script);
    QFETCH(QStringList, replies);
    MemoryStore store;
    QList<int> completion;
    QCOMPARE(storetest::runOverlapping(store, script, completion), replies);
    QCOMPARE(completion, storetest::issueOrder(script.size()));
    // One journal entry per script line is expected, whatever reply that operation got.
    QCOMPARE(store.journal().size(), script.size());
}

// Code under test must really suspend, as it does with the keychain.
void TestMemoryStore::completesOnALaterTurn() {
    MemoryStore store;
    auto task = store.write(QStringLiteral("k"), QStringLiteral("v"));
    // No event loop has run since the write was issued, so a task that is ready here would mean
    // the store had answered synchronously.
    QVERIFY(!task.isReady());
    QVERIFY(QCoro::waitFor(task).ok());
}

void TestMemoryStore::failNextActsOnceAndChangesNothing_data() {
    QTest::addColumn<QString>("operation");
    QTest::newRow("read") << QStringLiteral("read");
    QTest::newRow("write") << QStringLiteral("write");
    QTest::newRow("remove") << QStringLiteral("remove");
}

void TestMemoryStore::failNextActsOnceAndChangesNothing() {
    QFETCH(QString, operation);
    MemoryStore store({{QStringLiteral("k"), QStringLiteral("old")}});
    // Both calls of run() repeat one operation on one key: the first meets the armed failure, the
    // second shows that it has been used up.
    auto run = [&] {
        if (operation == QLatin1String("read")) {
            return QCoro::waitFor(store.read(QStringLiteral("k")));
        }
        if (operation == QLatin1String("write")) {
            return QCoro::waitFor(store.write(QStringLiteral("k"), QStringLiteral("new")));
        }
        return QCoro::waitFor(store.remove(QStringLiteral("k")));
    };
    if (operation == QLatin1String("read")) {
        store.failNextRead(QStringLiteral("boom"));
    } else if (operation == QLatin1String("write")) {
        store.failNextWrite(QStringLiteral("boom"));
    } else {
        store.failNextRemove(QStringLiteral("boom"));
    }

    const StoreReply failed = run();
    QVERIFY(failed.failed());
    QCOMPARE(failed.error, QStringLiteral("boom"));
    // Must come before the second run(), which for the write and remove rows really replaces or
    // deletes the old value.
    QCOMPARE(store.value(QStringLiteral("k")), QStringLiteral("old"));
    QVERIFY(run().ok());
    // The failed attempt is journalled like the successful one, so the write row expects "write k"
    // twice.
    QCOMPARE(store.journal(), QStringList(2, operation + QStringLiteral(" k")));
}

// As measured on gnome-keyring: reads say NotFound, writes are denied, removes say Ok but the
// value survives.
void TestMemoryStore::lockedKeyring() {
    MemoryStore store({{QStringLiteral("k"), QStringLiteral("old")}});
    store.setLocked(true);
    QVERIFY(QCoro::waitFor(store.read(QStringLiteral("k"))).notFound());
    QVERIFY(QCoro::waitFor(store.write(QStringLiteral("k"), QStringLiteral("new"))).failed());
    QVERIFY(QCoro::waitFor(store.remove(QStringLiteral("k"))).ok());
    store.setLocked(false);
    // Only readable again after unlocking; "old" shows that neither the refused write nor the
    // remove that said Ok touched the value.
    QCOMPARE(QCoro::waitFor(store.read(QStringLiteral("k"))).value, QStringLiteral("old"));
}

QTEST_GUILESS_MAIN(TestMemoryStore)
#include "tst_memory_store.moc"
