// The keychain store against a real Secret Service: a private D-Bus session with a fresh,
// unlocked gnome-keyring (tests/run-in-session.sh).
#include "core/vault.h"
#include "storage/keychain_store.h"
#include "store_test_util.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

using kestrim::KeychainStore;
using kestrim::StoreReply;
namespace storekeys = kestrim::storekeys;

// Drives a keychain-backed store through writes, reads and removals, blocking on each returned
// coroutine with QCoro::waitFor before checking its reply. One store, built in main, is shared by
// reference across the tests, so values persist between them unless removed. The cleanup step
// therefore clears the known keys after each test function and data row. The overlap test instead
// hands whole scripts to the shared storetest helpers, and one test looks at the stored item from
// outside with secret-tool. Without a session bus address the run stops before the first test.
class TestKeychainStore : public QObject {
    Q_OBJECT
public:
    // The store is made before the application object exists, as the app may do.
    explicit TestKeychainStore(KeychainStore& store)
        : m_store(store) {}

private slots:
    void initTestCase();
    void cleanup();
    void roundTrip_data();
    void roundTrip();
    void absentKey();
    void storedAsTextUnderTheServiceName();
    void largeVaultDocumentSurvives();
    void overlappingOperations_data();
    void overlappingOperations();
    void refusesValuesThatWouldCorruptTheKeyring_data();
    void refusesValuesThatWouldCorruptTheKeyring();

private:
    // Not owned: main declares the store before this object, so it is destroyed after it.
    KeychainStore& m_store;
};

namespace {
// Must name each key a test writes, including "a" and "b" from the overlapping scripts. A leftover
// "a" would break the row that expects its first read to answer NotFound.
const QStringList kTestKeys{
    storekeys::local_vault,        QStringLiteral("cloud_email"), QStringLiteral("cloud_password"),
    storekeys::local_vault_backup, QStringLiteral("a"),           QStringLiteral("b")};

// A compact vault document of at least `bytes` UTF-8 bytes, names in several scripts.
QString largeVaultDocument(std::size_t bytes) {
    kestrim::Vault vault;
    for (int i = 0;; ++i) {
        kestrim::TokenEntry entry;
        // Quotes, a backslash, a tab and a line feed force escaping in the JSON writer; the index
        // keeps names distinct.
        entry["name"] = "Zürich Bank ✓ 東京 🔐 \"quoted\" \\ tab\tnewline\n #" + std::to_string(i);
        entry["issuer"] = "Ünïcødé";
        entry["secret"] = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";
        entry["digits"] = 6;
        vault.append(std::move(entry));
        // Serializing the whole vault is costly, so the size is checked only after 1, 65, 129...
        // entries. The result may overshoot `bytes` by up to 64 entries.
        if (i % 64 == 0 && kestrim::writeVaultDocument(vault).size() >= bytes) {
            return QString::fromStdString(kestrim::writeVaultDocument(vault));
        }
    }
}
} // namespace

void TestKeychainStore::initTestCase() {
    // A failure here makes Qt Test skip the remaining test functions.
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
             "run through tests/run-in-session.sh");
}

void TestKeychainStore::cleanup() {
    for (const QString& key : kTestKeys) {
        // Removing an absent key answers Ok, so the full list can be cleared whatever the test
        // wrote.
        QVERIFY(QCoro::waitFor(m_store.remove(key)).ok());
    }
}

void TestKeychainStore::roundTrip_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("replacement");
    QTest::newRow("local_vault")
        << QString(storekeys::local_vault)
        << QStringLiteral(R"([{"name":"GitHub","secret":"JBSWY3DPEHPK3PXP","digits":6}])")
        << QStringLiteral("[]");
    // The null replacement compares equal to an empty string in QCOMPARE; the ok() check before it
    // is what tells an empty value from a missing one.
    QTest::newRow("cloud_email") << QString(QStringLiteral("cloud_email"))
                                 << QStringLiteral("jörg@example.org") << QString();
    // The leading space and trailing tab would expose any trimming on the way.
    QTest::newRow("cloud_password") << QString(QStringLiteral("cloud_password"))
                                    << QStringLiteral(" pä$$ \"wörd\" \\ ✓ 🔑\t") << QString();
    // Deliberately not valid JSON: the store must hand text back without parsing it.
    QTest::newRow("local_vault_backup") << QString(storekeys::local_vault_backup)
                                        << QStringLiteral("{not a vault") << QStringLiteral("[{}]");
}

// Write, read back, overwrite (an empty string is a value, not an absence), remove.
void TestKeychainStore::roundTrip() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, replacement);

    QVERIFY(QCoro::waitFor(m_store.write(key, value)).ok());
    StoreReply read = QCoro::waitFor(m_store.read(key));
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.value, value);

    QVERIFY(QCoro::waitFor(m_store.write(key, replacement)).ok());
    read = QCoro::waitFor(m_store.read(key));
    QVERIFY(read.ok());
    QCOMPARE(read.value, replacement);

    QVERIFY(QCoro::waitFor(m_store.remove(key)).ok());
    QVERIFY(QCoro::waitFor(m_store.read(key)).notFound());
}

// Never written: read answers NotFound (not Failed) and removing it is no error.
void TestKeychainStore::absentKey() {
    const StoreReply read = QCoro::waitFor(m_store.read(storekeys::local_vault));
    QVERIFY2(read.notFound(), qPrintable(read.error));
    QVERIFY(read.value.isNull());
    const StoreReply removed = QCoro::waitFor(m_store.remove(QStringLiteral("cloud_password")));
    QVERIFY2(removed.ok(), qPrintable(removed.error));
    QVERIFY(QCoro::waitFor(m_store.read(QStringLiteral("cloud_password"))).notFound());
}

// Where earlier runs of the app find their values: a renamed service or a switch to binary values
// would make every stored vault look absent.
void TestKeychainStore::storedAsTextUnderTheServiceName() {
    QCOMPARE(KeychainStore::serviceName(), QStringLiteral("Kestrim Auth"));
    QVERIFY(QCoro::waitFor(m_store.write(storekeys::local_vault, QStringLiteral("[]"))).ok());
    QProcess lookup;
    // The lookup matches on all three attributes, so a changed server, user or type finds nothing.
    lookup.start(QStringLiteral("secret-tool"),
                 {QStringLiteral("lookup"), QStringLiteral("server"),
                  QStringLiteral("Kestrim Auth"), QStringLiteral("user"),
                  QStringLiteral("local_vault"), QStringLiteral("type"),
                  QStringLiteral("plaintext")});
    // Also fails when secret-tool cannot be started, before its exit code is looked at.
    QVERIFY2(lookup.waitForFinished(), qPrintable(lookup.errorString()));
    QCOMPARE(lookup.exitCode(), 0);
    QCOMPARE(lookup.readAllStandardOutput(), QByteArray("[]"));
}

void TestKeychainStore::largeVaultDocumentSurvives() {
    const QString document = largeVaultDocument(200 * 1024);
    // Line feeds inside names must come out escaped, since the store refuses a value holding a raw
    // one.
    QVERIFY(!document.contains(QLatin1Char('\n')));
    QVERIFY(QCoro::waitFor(m_store.write(storekeys::local_vault, document)).ok());
    const StoreReply read = QCoro::waitFor(m_store.read(storekeys::local_vault));
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.value.size(), document.size());
    // QVERIFY rather than QCOMPARE, which keeps a huge document out of the failure message.
    QVERIFY(read.value == document);
    QVERIFY(kestrim::readVaultDocument(read.value.toStdString()).has_value());
}

void TestKeychainStore::overlappingOperations_data() {
    storetest::addOverlappingRows();
}

void TestKeychainStore::overlappingOperations() {
    QFETCH(QStringList, script);
    QFETCH(QStringList, replies);
    QList<int> completion;
    // Returns only after each operation was awaited, so `completion` is full by the next check.
    QCOMPARE(storetest::runOverlapping(m_store, script, completion), replies);
    // A three-step script must complete as 0, 1, 2; right replies alone would not prove that
    // order.
    QCOMPARE(completion, storetest::issueOrder(script.size()));
}

void TestKeychainStore::refusesValuesThatWouldCorruptTheKeyring_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("line feed") << QStringLiteral("line\nbreak");
    QTest::newRow("carriage return") << QStringLiteral("line\rbreak");
    // The explicit length, 6 + 1 + 5 = 12, carries the text past the NUL; without it the value
    // would end at "before" and be acceptable.
    QTest::newRow("NUL") << QString::fromUtf16(u"before\0after", 12);
}

// Refused whole: Failed, and the earlier value stays.
void TestKeychainStore::refusesValuesThatWouldCorruptTheKeyring() {
    QFETCH(QString, value);
    QVERIFY(QCoro::waitFor(m_store.write(QStringLiteral("cloud_password"), QStringLiteral("old")))
                .ok());
    const StoreReply write = QCoro::waitFor(m_store.write(QStringLiteral("cloud_password"), value));
    QVERIFY(write.failed());
    QVERIFY(!write.error.isEmpty());
    // Reading back "old" shows the refused write neither replaced nor cut short the earlier value.
    QCOMPARE(QCoro::waitFor(m_store.read(QStringLiteral("cloud_password"))).value,
             QStringLiteral("old"));
}

int main(int argc, char** argv) {
    // Declared ahead of the application, so it is also destroyed after it.
    KeychainStore store;
    QCoreApplication app(argc, argv);
    TestKeychainStore test(store);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keychain_store.moc"
