// The sync engine on its own: a vault in memory, the in-memory secure store and the fake cloud
// service over HTTPS on loopback. No screen and no QML.
#include "cloud/sync_engine.h"
#include "cloud/vault_cipher.h"
#include "storage/memory_store.h"
#include "support/https_test_server.h"
#include "ui/vault_session.h"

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
    bool copiesFail = false;
    std::vector<Vault> copies; // kept before a merge took something from the vault

    const Vault& vault() const override { return vault_; }
    void replaceEntries(std::vector<TokenEntry> entries) override {
        vault_ = Vault(std::move(entries));
    }
    bool writable() const override { return writable_; }
    QCoro::Task<bool> write() override {
        ++writes;
        co_return true;
    }
    QCoro::Task<bool> keepCopy() override {
        if (copiesFail)
            co_return false;
        copies.push_back(vault_);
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
    kestrim::StoredSyncRecords records{store};
    DeviceVault device;
    std::unique_ptr<SyncEngine> engine;

    bool start() {
        if (!cloud.listen())
            return false;
        api = std::make_unique<kestrim::ApiClient>(cloud.settings());
        engine = std::make_unique<SyncEngine>(device, records, device.marker(), api.get());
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
    // Where the cloud or this device holds something other than `wanted` (in any order), and
    // what; empty when both hold exactly it.
    QString differsFrom(const std::vector<TokenEntry>& wanted) {
        const auto holdsWanted = [&](const std::vector<TokenEntry>& entries) {
            return std::is_permutation(entries.begin(), entries.end(), wanted.begin(),
                                       wanted.end());
        };
        const auto text = [](const std::vector<TokenEntry>& entries) {
            return QString::fromStdString(kestrim::writeVaultDocument(Vault(entries)));
        };
        const auto cloud = cloudEntries();
        if (!cloud)
            return QStringLiteral("the cloud holds no vault");
        if (!holdsWanted(*cloud))
            return QStringLiteral("the cloud holds ") + text(*cloud);
        if (!holdsWanted(device.vault_.entries()))
            return QStringLiteral("the device holds ") + text(device.vault_.entries());
        return {};
    }
    bool settled() {
        return QTest::qWaitFor([this] { return engine->tasks() == 0; }, 10000);
    }
};

// Another device of the same account, on the fixture's service.
struct OtherDevice {
    kestrim::MemoryStore store;
    kestrim::StoredSyncRecords records{store};
    DeviceVault device;
    SyncEngine engine;
    explicit OtherDevice(const kestrim::ApiClient* api)
        : engine(device, records, device.marker(), api) {}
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
    // The last writes of the last test answer before the program ends.
    void cleanupTestCase() { QTRY_COMPARE(kestrim::MemoryStore::pendingOperations(), 0); }
    void signInMergesAndStoresTheSession();
    void uploadsQueueBehindTheOneInFlight();
    void markerClearsOnlyForChangesTheUploadCarried();
    void unreadableCloudCopyStopsUploads_data();
    void unreadableCloudCopyStopsUploads();
    void rejectedCredentialsEndTheSession();
    void resumedSessionUploadsNothingBeforeReading();
    void secondDeviceNeverDropsTheFirstOnesEntry_data();
    void secondDeviceNeverDropsTheFirstOnesEntry();
    void staleUploadIsRefusedAndMergedAgain();
    void signInRetriedAfterAConflictKeepsTheOtherDevicesRemoval();
    void signInAgainDuringASyncKeepsTheOtherDevicesRemoval();
    void remoteRemovalsKeepACopyAndAskBeyondHalf_data();
    void remoteRemovalsKeepACopyAndAskBeyondHalf();
    void localRemovalsAreNotBroughtBack_data();
    void localRemovalsAreNotBroughtBack();
    void failedSyncIsAProblemUntilOneFinishes();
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
    // The device keeps its order; the account only the cloud had follows.
    const std::vector<TokenEntry> expected{entry("Local", "MFRGGZDFMZTWQ2LK"),
                                           entry("Cloud only", "JBSWY3DPEHPK3PXP")};
    QVERIFY(f.cloudEntries() == expected);
    QVERIFY(f.device.vault_.entries() == expected);
}

void TestSyncEngine::secondDeviceNeverDropsTheFirstOnesEntry_data() {
    QTest::addColumn<bool>("conditional");
    QTest::newRow("plain protocol") << false;
    QTest::newRow("conditional writes") << true;
}

// Two devices start with no cloud vault; A adds X and uploads it, B (which never fetched since)
// adds Y and uploads, then A syncs again. Every copy ends with both entries.
void TestSyncEngine::secondDeviceNeverDropsTheFirstOnesEntry() {
    QFETCH(bool, conditional);
    Fixture f;
    QVERIFY(f.start());
    f.cloud.setConditionalWrites(conditional);
    OtherDevice b(f.api.get());
    await(f.engine->signIn(CloudSession{kEmail, kPassword}));
    await(b.engine.signIn(CloudSession{kEmail, kPassword}));
    QVERIFY(f.settled());

    const TokenEntry x = entry("X", "JBSWY3DPEHPK3PXP");
    const TokenEntry y = entry("Y", "GEZDGNBVGY3TQOJQ");
    f.device.vault_ = Vault(std::vector{x});
    f.engine->noteLocalChange();
    await(f.engine->upload());
    QVERIFY(!f.device.pending);
    b.device.vault_ = Vault(std::vector{y});
    b.engine.noteLocalChange();
    await(b.engine.upload());
    await(f.engine->download());
    await(b.engine.download());

    const std::vector<TokenEntry> both{y, x};
    QVERIFY(f.cloudEntries() == both);
    QCOMPARE(b.device.vault_.entries().size(), 2u);
    QVERIFY(std::is_permutation(f.device.vault_.begin(), f.device.vault_.end(), both.begin()));
    QVERIFY(std::is_permutation(b.device.vault_.begin(), b.device.vault_.end(), both.begin()));
    QVERIFY(f.device.copies.empty()); // nothing was taken from either vault
    QVERIFY(b.device.copies.empty());
}

// With conditional writes, an upload based on a vault another device replaced meanwhile is
// refused (409); the device reads, merges and sends again, and nothing is lost.
void TestSyncEngine::staleUploadIsRefusedAndMergedAgain() {
    Fixture f;
    QVERIFY(f.start());
    f.cloud.setConditionalWrites(true);
    OtherDevice b(f.api.get());
    await(f.engine->signIn(CloudSession{kEmail, kPassword}));
    await(b.engine.signIn(CloudSession{kEmail, kPassword}));
    QVERIFY(f.settled());
    f.cloud.server().clearRequests();

    const TokenEntry x = entry("X", "JBSWY3DPEHPK3PXP");
    const TokenEntry y = entry("Y", "GEZDGNBVGY3TQOJQ");
    f.device.vault_ = Vault(std::vector{x});
    f.engine->noteLocalChange();
    f.cloud.holdNext(QStringLiteral("fetch")); // A has read the cloud; its reply is on its way
    auto aSync = f.engine->upload();
    QVERIFY(QTest::qWaitFor([&] { return f.cloud.server().heldCount() == 1; }, 10000));
    b.device.vault_ = Vault(std::vector{y});
    b.engine.noteLocalChange();
    await(b.engine.upload()); // lands before A's upload
    f.cloud.server().releaseHeld();
    await(std::move(aSync));

    QCOMPARE(f.requests(QStringLiteral("sync")), 3); // B's, A's refused one, A's second
    int based = 0; // every upload names the version it was merged with
    for (const auto& request : f.cloud.server().requests())
        based += request.action() == u"sync" && !request.field("base_version").isEmpty();
    QCOMPARE(based, 3);
    QVERIFY(f.cloudEntries() == (std::vector{x, y}));
    QVERIFY(!f.device.pending);
    QCOMPARE(f.engine->problem().kind, kestrim::SyncProblem::Kind::None);
}

// A sign-in's first sync reads the cloud, keeps what either side has, and is refused because
// another device removed an entry meanwhile. The second merge compares with what the first read:
// the removal holds, and the entries of both devices are kept.
void TestSyncEngine::signInRetriedAfterAConflictKeepsTheOtherDevicesRemoval() {
    Fixture f;
    QVERIFY(f.start());
    f.cloud.setConditionalWrites(true);
    const TokenEntry gone = entry("Gone", "JBSWY3DPEHPK3PXP");
    const TokenEntry added = entry("Added", "GEZDGNBVGY3TQOJQ");
    const TokenEntry local = entry("Local", "MFRGGZDFMZTWQ2LK");
    f.putCloudEntries({gone});
    OtherDevice b(f.api.get());
    await(b.engine.signIn(CloudSession{kEmail, kPassword}));
    QVERIFY(b.device.vault_.entries() == std::vector{gone});

    f.device.vault_ = Vault(std::vector{local});
    f.engine->noteLocalChange();
    f.cloud.holdNext(QStringLiteral("fetch")); // A has read the cloud; its reply is on its way
    auto aSignIn = f.engine->signIn(CloudSession{kEmail, kPassword});
    QVERIFY(QTest::qWaitFor([&] { return f.cloud.server().heldCount() == 1; }, 10000));
    b.engine.noteRemoved(gone);
    b.device.vault_ = Vault(std::vector{added});
    b.engine.noteLocalChange();
    await(b.engine.upload()); // lands before A's upload
    f.cloud.server().releaseHeld();
    await(std::move(aSignIn));
    QVERIFY(f.settled());

    const QString differs = f.differsFrom({added, local});
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    QVERIFY(!f.device.pending);
}

// The same account signed in once more (a second sign-in page) while a sync's read is on its
// way: that sync still merges against the vault this device last saw, so another device's
// removal holds and this device's new entry is kept.
void TestSyncEngine::signInAgainDuringASyncKeepsTheOtherDevicesRemoval() {
    Fixture f;
    QVERIFY(f.start());
    const TokenEntry gone = entry("Gone", "JBSWY3DPEHPK3PXP");
    const TokenEntry added = entry("Added", "GEZDGNBVGY3TQOJQ");
    const TokenEntry local = entry("Local", "MFRGGZDFMZTWQ2LK");
    f.putCloudEntries({gone});
    OtherDevice b(f.api.get());
    await(f.engine->signIn(CloudSession{kEmail, kPassword}));
    await(b.engine.signIn(CloudSession{kEmail, kPassword}));
    b.engine.noteRemoved(gone);
    b.device.vault_ = Vault(std::vector{added});
    b.engine.noteLocalChange();
    await(b.engine.upload());

    f.device.vault_ = Vault(std::vector{gone, local});
    f.engine->noteLocalChange();
    f.cloud.holdNext(QStringLiteral("fetch"));
    auto sync = f.engine->upload();
    QVERIFY(QTest::qWaitFor([&] { return f.cloud.server().heldCount() == 1; }, 10000));
    auto again = f.engine->signIn(CloudSession{kEmail, kPassword});
    f.cloud.server().releaseHeld();
    await(std::move(sync));
    await(std::move(again));
    QVERIFY(f.settled());

    const QString differs = f.differsFrom({added, local});
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
}

void TestSyncEngine::remoteRemovalsKeepACopyAndAskBeyondHalf_data() {
    QTest::addColumn<int>("removedElsewhere");
    QTest::addColumn<QString>("answer"); // what the user answers when asked
    QTest::addColumn<bool>("copiesFail");
    QTest::addColumn<int>("expectedLeft");
    QTest::newRow("one of four: applied, copy kept") << 1 << QString() << false << 3;
    QTest::newRow("two of four: applied") << 2 << QString() << false << 2;
    QTest::newRow("three of four: asked, removed") << 3 << "remove" << false << 1;
    QTest::newRow("three of four: asked, kept") << 3 << "keep" << false << 4;
    QTest::newRow("all: asked, kept") << 4 << "keep" << false << 4;
    QTest::newRow("no copy can be kept: nothing replaced") << 1 << QString() << true << 4;
}

// Before a sync takes entries from this device's vault, a copy of it is kept; without one the
// vault stays as it is. Removing more than half of the entries waits for the user.
void TestSyncEngine::remoteRemovalsKeepACopyAndAskBeyondHalf() {
    QFETCH(int, removedElsewhere);
    QFETCH(QString, answer);
    QFETCH(bool, copiesFail);
    QFETCH(int, expectedLeft);
    Fixture f;
    QVERIFY(f.start());
    const std::vector<TokenEntry> four{
        entry("A", "JBSWY3DPEHPK3PXP"), entry("B", "GEZDGNBVGY3TQOJQ"),
        entry("C", "MFRGGZDFMZTWQ2LK"), entry("D", "KRSXG5CTMVRXEZLU")};
    f.putCloudEntries(four);
    await(f.engine->signIn(CloudSession{kEmail, kPassword}));
    QVERIFY(f.settled());
    QVERIFY(f.device.vault_.entries() == four);

    // Another device removed some.
    f.putCloudEntries(std::vector<TokenEntry>(four.begin() + removedElsewhere, four.end()));
    f.device.copiesFail = copiesFail;
    QSignalSpy asked(f.engine.get(), &SyncEngine::pendingRemovalChanged);
    await(f.engine->download());
    if (!answer.isEmpty()) {
        QCOMPARE(asked.count(), 1);
        QCOMPARE(f.engine->pendingRemoval(), removedElsewhere);
        QVERIFY(f.device.vault_.entries() == four); // nothing happens before the answer
        QVERIFY(f.device.copies.empty());
        await(f.engine->resolveRemoval(answer == u"remove"));
        QCOMPARE(f.engine->pendingRemoval(), 0);
    } else {
        QCOMPARE(asked.count(), 0);
    }
    QVERIFY(f.settled());
    QCOMPARE(int(f.device.vault_.size()), expectedLeft);
    QCOMPARE(int(f.cloudEntries()->size()), copiesFail ? 4 - removedElsewhere : expectedLeft);
    if (copiesFail) {
        QCOMPARE(f.engine->problem().kind, kestrim::SyncProblem::Kind::CopyNotKept);
    } else if (expectedLeft < 4) {
        QCOMPARE(f.device.copies.size(), 1u);
        QVERIFY(f.device.copies.front().entries() == four);
    } else {
        QVERIFY(f.device.copies.empty()); // kept: nothing was taken
    }
}

void TestSyncEngine::localRemovalsAreNotBroughtBack_data() {
    QTest::addColumn<bool>("restart"); // the device restarts (a new engine) before it syncs
    QTest::addColumn<bool>("signOutAndIn");
    QTest::newRow("same run") << false << false;
    QTest::newRow("after a restart") << true << false;
    QTest::newRow("after signing out and in again") << false << true;
}

// What the user deleted here stays deleted, although no upload carrying it has been confirmed:
// after failed syncs, a restart, or a new sign-in.
void TestSyncEngine::localRemovalsAreNotBroughtBack() {
    QFETCH(bool, restart);
    QFETCH(bool, signOutAndIn);
    Fixture f;
    QVERIFY(f.start());
    const TokenEntry keep = entry("Keep", "JBSWY3DPEHPK3PXP");
    const TokenEntry gone = entry("Gone", "GEZDGNBVGY3TQOJQ");
    const TokenEntry edited = entry("Edited", "MFRGGZDFMZTWQ2LK");
    f.putCloudEntries({keep, gone, edited});
    await(f.engine->signIn(CloudSession{kEmail, kPassword}));
    QVERIFY(f.settled());

    // Deleted and edited here while the service fails every sync.
    f.cloud.overrideNext(QStringLiteral("fetch"),
                         testsupport::ScriptedReply::json(R"({"error":"internal"})", 500));
    const TokenEntry renamed = entry("Edited, renamed", "MFRGGZDFMZTWQ2LK");
    f.engine->noteRemoved(gone);
    f.engine->noteRemoved(edited);
    f.device.vault_ = Vault(std::vector{keep, renamed});
    f.engine->noteLocalChange();
    await(f.engine->upload());
    QCOMPARE(f.engine->problem().kind, kestrim::SyncProblem::Kind::Refused);
    QCOMPARE(f.cloudEntries()->size(), 3u);

    if (restart) {
        f.engine =
            std::make_unique<SyncEngine>(f.device, f.records, f.device.marker(), f.api.get());
        await(f.engine->resumeSession());
    } else if (signOutAndIn) {
        QVERIFY(await(f.engine->endSession(true)));
        await(f.engine->signIn(CloudSession{kEmail, kPassword}));
    } else {
        await(f.engine->download());
    }
    QVERIFY(f.settled());
    const std::vector<TokenEntry> expected{keep, renamed};
    QVERIFY(f.device.vault_.entries() == expected);
    QVERIFY(f.cloudEntries() == expected);
    QVERIFY(!f.store.values().contains(QStringLiteral("cloud_removed_entries")));
}

// A sync that fails says why until one finishes; a reply too large to read is one such reason.
void TestSyncEngine::failedSyncIsAProblemUntilOneFinishes() {
    Fixture f;
    QVERIFY(f.start());
    await(f.engine->signIn(CloudSession{kEmail, kPassword}));
    QVERIFY(f.settled());
    QSignalSpy changed(f.engine.get(), &SyncEngine::problemChanged);

    kestrim::CloudSettings small = f.cloud.settings();
    small.maxReplyBytes = 64;
    const kestrim::ApiClient smallApi(small);
    OtherDevice b(&smallApi);
    f.putCloudEntries({entry("Large enough", "JBSWY3DPEHPK3PXP")});
    await(b.engine.signIn(CloudSession{kEmail, kPassword}));
    QCOMPARE(b.engine.problem().kind, kestrim::SyncProblem::Kind::RequestFailed);
    QCOMPARE(b.engine.problem().request.failure, kestrim::ApiFailure::TooLarge);

    f.cloud.overrideNext(QStringLiteral("sync"), testsupport::ScriptedReply::badGateway());
    f.device.vault_ = Vault(std::vector{entry("New", "GEZDGNBVGY3TQOJQ")});
    f.engine->noteLocalChange();
    await(f.engine->upload());
    QCOMPARE(f.engine->problem().kind, kestrim::SyncProblem::Kind::RequestFailed);
    QCOMPARE(f.engine->problem().request.failure, kestrim::ApiFailure::NotJson);
    QCOMPARE(changed.count(), 1);
    QVERIFY(f.device.pending);

    await(f.engine->download());
    QCOMPARE(f.engine->problem().kind, kestrim::SyncProblem::Kind::None);
    QCOMPARE(changed.count(), 2);
    QVERIFY(!f.device.pending);
}

QTEST_GUILESS_MAIN(TestSyncEngine)
#include "tst_sync_engine.moc"
