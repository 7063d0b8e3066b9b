// The sync engine on its own: a vault in memory, the in-memory secure store and the fake cloud
// service over HTTPS on loopback. No screen and no QML.
#include "cloud/sync_engine.h"
#include "cloud/vault_cipher.h"
#include "storage/memory_store.h"
#include "support/https_test_server.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <qcoro/qcorotask.h>

using kestrim::CloudSession;
using kestrim::SyncEngine;
using kestrim::TokenEntry;
using kestrim::Vault;
using testsupport::FakeCloudService;

namespace {

const QString kEmail = QStringLiteral("jane@example.org");
const QString kPassword = QStringLiteral("correct horse");

TokenEntry entry(const std::string& name, const std::string& secret) {
    return kestrim::makeTokenEntry(name, "", "", secret, "SHA1", "6", "30");
}

// The device side: a vault in memory whose writes are counted, and a marker in memory.
class DeviceVault : public kestrim::LocalVaultAccess {
public:
    Vault vault_;
    bool writable_ = true;
    int writes = 0;
    bool pending = false;

    const Vault& vault() const override { return vault_; }
    void replaceEntries(std::vector<TokenEntry> entries) override {
        vault_ = Vault(std::move(entries));
    }
    bool writable() const override { return writable_; }
    QCoro::Task<bool> write() override {
        ++writes;
        co_return true;
    }
    kestrim::UnconfirmedChangesMarker marker() {
        return {[this] { return pending; },
                [this](bool value) {
                    pending = value;
                    return true;
                }};
    }
};

struct Fixture {
    FakeCloudService cloud;
    std::unique_ptr<kestrim::ApiClient> api;
    kestrim::MemoryStore store;
    DeviceVault device;
    std::unique_ptr<SyncEngine> engine;

    bool start() {
        if (!cloud.listen())
            return false;
        api = std::make_unique<kestrim::ApiClient>(cloud.settings());
        engine = std::make_unique<SyncEngine>(device, store, device.marker(), api.get());
        cloud.addAccount(kEmail, kPassword);
        return true;
    }
    // The entries the cloud holds for the account, decrypted; none when it holds no vault.
    std::optional<std::vector<TokenEntry>> cloudEntries() {
        const auto& account = cloud.accounts()[kEmail];
        if (!account.vault)
            return std::nullopt;
        const auto vault = kestrim::readVaultDocument(kestrim::decryptVault(
            account.password, account.vault->toLatin1(), account.iv->toLatin1()));
        return vault ? std::optional(vault->entries()) : std::nullopt;
    }
    void putCloudEntries(const std::vector<TokenEntry>& entries) {
        const auto sealed =
            kestrim::encryptVault(kPassword, kestrim::writeVaultDocument(Vault(entries)));
        auto& account = cloud.accounts()[kEmail];
        account.vault = QString::fromLatin1(sealed.vault);
        account.iv = QString::fromLatin1(sealed.iv);
    }
    int requests(const QString& action) const {
        int count = 0;
        for (const auto& request : const_cast<FakeCloudService&>(cloud).server().requests())
            count += request.action() == action;
        return count;
    }
    bool settled() {
        return QTest::qWaitFor([this] { return engine->tasks() == 0; }, 10000);
    }
};

template <typename T> T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}
void await(QCoro::Task<> task) {
    QCoro::waitFor(std::move(task));
}

} // namespace

class TestSyncEngine : public QObject {
    Q_OBJECT
private slots:
    void signInMergesAndStoresTheSession();
    void uploadsQueueBehindTheOneInFlight();
    void markerClearsOnlyForChangesTheUploadCarried();
    void unreadableCloudCopyStopsUploads_data();
    void unreadableCloudCopyStopsUploads();
    void rejectedCredentialsEndTheSession();
    void resumedSessionUploadsNothingBeforeReading();
};

// A sign-in appends the local entries the cloud lacks (the cloud's own version of an account
// stands), stores the credentials and uploads the merged vault.
void TestSyncEngine::signInMergesAndStoresTheSession() {
    Fixture f;
    QVERIFY(f.start());
    f.putCloudEntries({entry("Cloud", "JBSWY3DPEHPK3PXP"), entry("Both", "GEZDGNBVGY3TQOJQ")});
    f.device.vault_ = Vault(std::vector<TokenEntry>{entry("Both, local name", "GEZDGNBVGY3TQOJQ"),
                                                    entry("Local", "MFRGGZDFMZTWQ2LK")});
    QSignalSpy merged(f.engine.get(), &SyncEngine::entriesMerged);

    await(f.engine->signIn(CloudSession{kEmail, kPassword}));
    QVERIFY(f.settled());

    QVERIFY(f.engine->signedIn());
    QCOMPARE(f.store.values().value(QStringLiteral("cloud_email")), kEmail);
    QCOMPARE(f.store.values().value(QStringLiteral("cloud_password")), kPassword);
    const std::vector<TokenEntry> expected{entry("Cloud", "JBSWY3DPEHPK3PXP"),
                                           entry("Both", "GEZDGNBVGY3TQOJQ"),
                                           entry("Local", "MFRGGZDFMZTWQ2LK")};
    QVERIFY(f.device.vault_.entries() == expected);
    QVERIFY(f.cloudEntries() == expected);
    QCOMPARE(merged.count(), 1);
    QCOMPARE(merged.at(0).at(0).toInt(), 1);
    QVERIFY(f.device.writes >= 1);
    QVERIFY(!f.device.pending);
}

// While an upload is out, any number of further calls are served by one more upload of the
// vault as it is then; every caller returns once that has finished.
void TestSyncEngine::uploadsQueueBehindTheOneInFlight() {
    Fixture f;
    QVERIFY(f.start());
    await(f.engine->signIn(CloudSession{kEmail, kPassword}));
    QVERIFY(f.settled());
    f.cloud.server().clearRequests();

    f.device.vault_ = Vault(std::vector<TokenEntry>{entry("A", "JBSWY3DPEHPK3PXP")});
    f.engine->noteLocalChange();
    f.cloud.holdNext(QStringLiteral("sync"));
    auto first = f.engine->upload();
    QVERIFY(QTest::qWaitFor([&] { return f.cloud.server().heldCount() == 1; }, 10000));

    f.device.vault_ = Vault(
        std::vector<TokenEntry>{entry("A", "JBSWY3DPEHPK3PXP"), entry("B", "GEZDGNBVGY3TQOJQ")});
    f.engine->noteLocalChange();
    auto second = f.engine->upload();
    auto third = f.engine->upload();
    QVERIFY(f.engine->uploading());
    f.cloud.server().releaseHeld();
    await(std::move(second));
    await(std::move(third));
    await(std::move(first));

    QCOMPARE(f.requests(QStringLiteral("sync")), 2);
    QVERIFY(f.cloudEntries() == f.device.vault_.entries());
    QVERIFY(!f.engine->uploading());
    QVERIFY(!f.device.pending);
}

// An upload's success is credited only to the changes it carried.
void TestSyncEngine::markerClearsOnlyForChangesTheUploadCarried() {
    Fixture f;
    QVERIFY(f.start());
    await(f.engine->signIn(CloudSession{kEmail, kPassword}));
    QVERIFY(f.settled());

    f.device.vault_ = Vault(std::vector<TokenEntry>{entry("A", "JBSWY3DPEHPK3PXP")});
    f.engine->noteLocalChange();
    f.cloud.holdNext(QStringLiteral("sync"));
    auto running = f.engine->upload();
    QVERIFY(QTest::qWaitFor([&] { return f.cloud.server().heldCount() == 1; }, 10000));
    // A second change while the first upload is out: the loop sends it next, and the service
    // turns it down (held until the test lets it answer).
    auto refusal = testsupport::ScriptedReply::json(R"({"success":false,"error":"rate_limit"})");
    refusal.hold = true;
    f.cloud.overrideNext(QStringLiteral("sync"), refusal);
    f.device.vault_ = Vault(std::vector<TokenEntry>{entry("A2", "JBSWY3DPEHPK3PXP")});
    f.engine->noteLocalChange();
    auto queued = f.engine->upload();
    f.cloud.server().releaseHeld();
    // The first upload succeeded, but a change it did not carry is still out.
    QVERIFY(QTest::qWaitFor([&] { return f.cloud.server().heldCount() == 1; }, 10000));
    QVERIFY(f.device.pending);
    // Still unconfirmed after the refusal.
    f.cloud.server().releaseHeld();
    await(std::move(queued));
    await(std::move(running));
    QVERIFY(f.device.pending);
    // A later upload that gets through confirms it.
    await(f.engine->upload());
    QVERIFY(!f.device.pending);
    QVERIFY(f.cloudEntries() == f.device.vault_.entries());
}

void TestSyncEngine::unreadableCloudCopyStopsUploads_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("other password") << QByteArray(); // a real vault under another password
    QTest::newRow("garbage") << QByteArray(R"({"vault":"bm90IGEgdmF1bHQ=","iv":"AAAA"})");
    QTest::newRow("vault not a string") << QByteArray(R"({"vault":{"a":1},"iv":"AAAA"})");
}

// A cloud copy that comes back but cannot be read is never overwritten: uploads stop, the local
// vault stays, until the user replaces the copy.
void TestSyncEngine::unreadableCloudCopyStopsUploads() {
    QFETCH(QByteArray, reply);
    Fixture f;
    QVERIFY(f.start());
    if (reply.isEmpty()) {
        const auto sealed = kestrim::encryptVault(
            QStringLiteral("another password"),
            kestrim::writeVaultDocument(
                Vault(std::vector<TokenEntry>{entry("Elsewhere", "JBSWY3DPEHPK3PXP")})));
        reply = R"({"vault":")" + sealed.vault + R"(","iv":")" + sealed.iv + R"("})";
    }
    const auto cloudBefore = f.cloud.accounts()[kEmail].vault;
    f.device.vault_ = Vault(std::vector<TokenEntry>{entry("Local", "MFRGGZDFMZTWQ2LK")});
    f.cloud.overrideNext(QStringLiteral("fetch"), testsupport::ScriptedReply::json(reply));
    QSignalSpy changed(f.engine.get(), &SyncEngine::cloudVaultChanged);

    await(f.engine->signIn(CloudSession{kEmail, kPassword}));
    QVERIFY(f.settled());
    QVERIFY(f.engine->cloudVaultUnreadable());
    QCOMPARE(changed.count(), 1);
    QVERIFY(f.device.vault_.entries() == std::vector{entry("Local", "MFRGGZDFMZTWQ2LK")});

    f.engine->noteLocalChange();
    await(f.engine->upload());
    QCOMPARE(f.requests(QStringLiteral("sync")), 0);
    QCOMPARE(f.cloud.accounts()[kEmail].vault, cloudBefore);

    await(f.engine->replaceCloudVault());
    QVERIFY(!f.engine->cloudVaultUnreadable());
    QCOMPARE(f.requests(QStringLiteral("sync")), 1);
    QVERIFY(f.cloudEntries() == f.device.vault_.entries());
}

// Credentials the service rejects end the session and remove the stored ones; a rejection of
// credentials the session no longer holds does not.
void TestSyncEngine::rejectedCredentialsEndTheSession() {
    Fixture f;
    QVERIFY(f.start());
    await(f.engine->signIn(CloudSession{kEmail, kPassword}));
    QVERIFY(f.settled());
    QSignalSpy expired(f.engine.get(), &SyncEngine::sessionExpired);

    f.cloud.accounts()[kEmail].password = QStringLiteral("changed on another device");
    f.device.vault_ = Vault(std::vector<TokenEntry>{entry("A", "JBSWY3DPEHPK3PXP")});
    f.engine->noteLocalChange();
    await(f.engine->upload());

    QVERIFY(!f.engine->signedIn());
    QCOMPARE(expired.count(), 1);
    QVERIFY(!f.store.values().contains(QStringLiteral("cloud_email")));
    QVERIFY(!f.store.values().contains(QStringLiteral("cloud_password")));
    QVERIFY(f.device.pending); // the change is still the device's alone
}

// A session resumed from the store downloads first; when that download fails nothing is
// uploaded, and the next upload merges before it sends anything.
void TestSyncEngine::resumedSessionUploadsNothingBeforeReading() {
    Fixture f;
    QVERIFY(f.start());
    f.putCloudEntries({entry("Cloud only", "JBSWY3DPEHPK3PXP")});
    QVERIFY(await(f.store.write(QStringLiteral("cloud_email"), kEmail)).ok());
    QVERIFY(await(f.store.write(QStringLiteral("cloud_password"), kPassword)).ok());
    f.device.vault_ = Vault(std::vector<TokenEntry>{entry("Local", "MFRGGZDFMZTWQ2LK")});
    f.device.pending = true;

    f.cloud.overrideNext(QStringLiteral("fetch"),
                         testsupport::ScriptedReply::json(R"({"error":"rate_limit"})"));
    await(f.engine->resumeSession());
    QVERIFY(f.settled());
    QVERIFY(f.engine->signedIn());
    QCOMPARE(f.requests(QStringLiteral("sync")), 0);

    await(f.engine->upload());
    QVERIFY(f.settled());
    const std::vector<TokenEntry> expected{entry("Cloud only", "JBSWY3DPEHPK3PXP"),
                                           entry("Local", "MFRGGZDFMZTWQ2LK")};
    QVERIFY(f.cloudEntries() == expected);
    QVERIFY(f.device.vault_.entries() == expected);
}

QTEST_GUILESS_MAIN(TestSyncEngine)
#include "tst_sync_engine.moc"
