// The sync engine's rounds as the app wires them: the engine of a vault session (the stored
// vault, its unconfirmed-changes mark and the session records in the in-memory secure store)
// against the fake cloud service over HTTPS on loopback. Start-up, edits, late and stalled
// replies, and a cloud copy that cannot be read. No screen.
#include "cloud/sync_engine.h"
#include "cloud/vault_cipher.h"
#include "storage/memory_store.h"
#include "support/debug_lines.h"
#include "support/https_test_server.h"
#include "support/memory_preferences.h"
#include "support/vault_names.h"
#include "ui/vault_session.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>
#include <qcoro/qcorotask.h>

using kestrim::SyncEngine;
using kestrim::VaultSession;
using testsupport::DebugLines;
using testsupport::documentOf;
using testsupport::namesOf;
using testsupport::ScriptedReply;

namespace {

const QString kEmail = QStringLiteral("ada@example.org");
const QString kPassword = QStringLiteral(" correct horse ");
const QString kVaultKey = QStringLiteral("local_vault");
const QString kEmailKey = QStringLiteral("cloud_email");
const QString kPasswordKey = QStringLiteral("cloud_password");
const QString kPending = QStringLiteral("cloud_changes_pending");

// What the engine tells the screen: a finished sync, merged entries, an ended session.
struct Announcements {
    explicit Announcements(SyncEngine& sync)
        : synced(&sync, &SyncEngine::synced)
        , merged(&sync, &SyncEngine::entriesMerged)
        , expired(&sync, &SyncEngine::sessionExpired) {}
    int count() const { return int(synced.count() + merged.count() + expired.count()); }
    QSignalSpy synced;
    QSignalSpy merged;
    QSignalSpy expired;
};

struct Fixture {
    testsupport::FakeCloudService service;
    kestrim::MemoryStore store;
    testsupport::MemoryPreferences preferences;
    std::unique_ptr<kestrim::ApiClient> api;
    std::unique_ptr<VaultSession> vault;
    std::unique_ptr<Announcements> announced;

    Fixture() {
        if (!service.listen())
            qFatal("cannot listen on loopback");
        api = std::make_unique<kestrim::ApiClient>(service.settings());
        service.addAccount(kEmail, kPassword);
    }
    // The vault session as after a (re)start, with its start-up run to the end.
    VaultSession& start() {
        announced.reset();
        vault = std::make_unique<VaultSession>(store, preferences, api.get());
        announced = std::make_unique<Announcements>(vault->sync());
        QCoro::waitFor(vault->startUp());
        return *vault;
    }
    SyncEngine& sync() { return vault->sync(); }
    void storeSession() {
        store.setValue(kEmailKey, kEmail);
        store.setValue(kPasswordKey, kPassword);
    }
    void setCloudVault(const QStringList& names, const QString& password = kPassword) {
        testsupport::putCloudNames(service, kEmail, names, password);
    }
    QStringList cloudNames(const QString& password = kPassword) {
        return testsupport::cloudNamesOf(service, kEmail, password);
    }
    // The actions sent, leaving out the question which protocol the service speaks.
    QStringList actions() { return testsupport::actionsSent(service); }
    // Signed in at start with the same vault locally and in the cloud, the start-up
    // download done.
    VaultSession& startInStep(const QStringList& names) {
        storeSession();
        store.setValue(kVaultKey, documentOf(names));
        setCloudVault(names);
        start();
        awaitStartUpDownload();
        return *vault;
    }
    // The start-up sync has read the cloud vault and finished.
    void awaitStartUpDownload() {
        QTRY_COMPARE(actions(), QStringList{"fetch"});
        QTRY_COMPARE(sync().tasks(), 0);
    }
    void addEntry(const QString& name) {
        vault->appendEntry(kestrim::makeTokenEntry(
            name.toStdString(), "", "", name.toLower().toStdString(), "SHA1", "6", "30"));
    }
    // Waits until the upload loop has nothing more to send.
    void settle() {
        if (sync().uploading())
            QVERIFY(QTest::qWaitFor([this] { return !sync().uploading(); }, 10000));
    }
};

} // namespace

class TestSyncRounds : public QObject {
    Q_OBJECT

private slots:
    // The last writes of the last test answer before the program ends.
    void cleanupTestCase() { QTRY_COMPARE(kestrim::MemoryStore::pendingOperations(), 0); }
    void startUpAndForceSyncTakeTheCloudVault();
    void unreadableCloudVaultIsNeverOverwrittenUnasked_data();
    void unreadableCloudVaultIsNeverOverwrittenUnasked();
    void emptyStringVaultIsNoVault();
    void lateDownloadKeepsNewerChanges_data();
    void lateDownloadKeepsNewerChanges();
    void quickEditsNeverLeaveAnOlderVaultInTheCloud();
    void unconfirmedEntrySurvivesRestartAndIsUploaded();
    void stalledServiceIsAFailure();
    void unansweredCapabilitiesSendNoUpload();
};

void TestSyncRounds::startUpAndForceSyncTakeTheCloudVault() {
    Fixture f;
    f.storeSession();
    f.store.setValue(kVaultKey, documentOf({"Local", "B"}));
    f.setCloudVault({"X", "B"});
    VaultSession& vault = f.start();
    // Nothing unconfirmed: the local vault is what the cloud held before, so Local was deleted
    // and X added elsewhere. The device's order stays.
    QTRY_COMPARE(namesOf(vault.vault()), (QStringList{"B", "X"}));
    QTRY_COMPARE(namesOf(f.store.value(kVaultKey)), (QStringList{"B", "X"}));
    QVERIFY(f.store.value(QStringLiteral("local_vault_backup")).contains(QStringLiteral("Local")));

    // Everything replaced elsewhere: more than half would go, so the user is asked first.
    f.setCloudVault({"Y"});
    f.sync().download(); // runs on by itself, as Force Sync does
    QTRY_COMPARE(f.sync().pendingRemoval(), 2);
    QCOMPARE(namesOf(vault.vault()), (QStringList{"B", "X"}));
    f.sync().resolveRemoval(true); // runs on by itself
    QTRY_COMPARE(namesOf(f.store.value(kVaultKey)), QStringList{"Y"});
    QCOMPARE(namesOf(vault.vault()), QStringList{"Y"});
    QTRY_COMPARE(f.sync().tasks(), 0);
    QCOMPARE(f.actions(), (QStringList{"fetch", "fetch", "fetch"})); // nothing to upload
    QCOMPARE(f.announced->count(), 0);
}

void TestSyncRounds::unreadableCloudVaultIsNeverOverwrittenUnasked_data() {
    QTest::addColumn<bool>("signIn"); // else: a stored session at start
    QTest::newRow("session at start") << false;
    QTest::newRow("sign-in") << true;
}

void TestSyncRounds::unreadableCloudVaultIsNeverOverwrittenUnasked() {
    QFETCH(bool, signIn);
    Fixture f;
    f.store.setValue(kVaultKey, documentOf({"A"}));
    f.setCloudVault({"X"}, QStringLiteral("another password"));
    const QString unreadable = *f.service.accounts()[kEmail].vault;
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Cloud sync error: .+")));
    if (!signIn)
        f.storeSession();
    f.start();
    if (signIn)
        QCoro::waitFor(f.sync().signIn(kestrim::CloudSession{kEmail, kPassword}));
    QTRY_VERIFY(f.sync().cloudVaultUnreadable());

    // An edit is saved locally, and nothing goes to the cloud (the upload says why it holds
    // back: that line proves the save has come as far as the upload).
    const QString heldBack = QStringLiteral("Sync error: the cloud copy cannot be read");
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Sync error: .+")));
    std::optional<DebugLines> lines(std::in_place);
    f.addEntry(QStringLiteral("B"));
    QTRY_VERIFY(lines->contains(heldBack));
    QVERIFY(f.store.value(kVaultKey).contains(QStringLiteral("\"B\"")));
    QVERIFY(!f.actions().contains(QStringLiteral("sync")));
    QCOMPARE(*f.service.accounts()[kEmail].vault, unreadable);

    // The next run finds the same copy and holds back the same way.
    f.vault.reset();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Cloud sync error: .+")));
    f.start();
    QTRY_VERIFY(f.sync().cloudVaultUnreadable());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Sync error: .+")));
    lines.emplace();
    f.addEntry(QStringLiteral("C"));
    QTRY_VERIFY(lines->contains(heldBack));
    QVERIFY(f.store.value(kVaultKey).contains(QStringLiteral("\"C\"")));
    QVERIFY(!f.actions().contains(QStringLiteral("sync")));
    lines.reset();

    // Only the user's deliberate choice replaces it.
    QCoro::waitFor(f.sync().replaceCloudVault());
    QVERIFY(!f.sync().cloudVaultUnreadable());
    QCOMPARE(f.cloudNames(), (QStringList{"A", "B", "C"}));
}

void TestSyncRounds::emptyStringVaultIsNoVault() {
    Fixture f;
    f.storeSession();
    f.store.setValue(kVaultKey, documentOf({"A"}));
    f.service.overrideNext(QStringLiteral("fetch"), ScriptedReply::json(R"({"vault":"","iv":""})"));
    f.start();
    QTRY_COMPARE(f.cloudNames(), QStringList{"A"}); // uploaded as to an account without a vault
    QVERIFY(!f.sync().cloudVaultUnreadable());
}

void TestSyncRounds::lateDownloadKeepsNewerChanges_data() {
    QTest::addColumn<bool>("signIn"); // else: Force Sync
    QTest::newRow("Force Sync") << false;
    QTest::newRow("sign-in") << true;
}

void TestSyncRounds::lateDownloadKeepsNewerChanges() {
    QFETCH(bool, signIn);
    Fixture f;
    QStringList expected;
    if (signIn) {
        f.store.setValue(kVaultKey, documentOf({"A"}));
        f.setCloudVault({"X"});
        f.start();
        // The sign-in's download reads the cloud on arrival and answers late.
        f.service.holdNext(QStringLiteral("fetch"));
        f.sync().signIn(kestrim::CloudSession{kEmail, kPassword}); // runs on by itself
        expected = QStringList{"X", "A", "C"};
    } else {
        f.startInStep({"A"});
        f.service.holdNext(QStringLiteral("fetch"));
        f.sync().download(); // runs on by itself, as Force Sync does
        expected = QStringList{"A", "C"};
    }
    QTRY_COMPARE(f.service.server().heldCount(), 1);

    // An entry added while the download is out (its upload waits for the sync under way)...
    f.addEntry(QStringLiteral("C"));
    QTRY_VERIFY(f.store.value(kVaultKey).contains(QStringLiteral("\"C\"")));
    // ...is not taken away by the reply that lacks it, here or there.
    f.service.server().releaseHeld();
    QTRY_COMPARE(f.cloudNames(), expected);
    QTRY_COMPARE(f.sync().tasks(), 0);
    QVERIFY(!f.preferences.values.value(kPending));
    QCOMPARE(namesOf(f.vault->vault()), expected);
    QCOMPARE(namesOf(f.store.value(kVaultKey)), expected);
    QCOMPARE(f.cloudNames(), expected);
}

void TestSyncRounds::quickEditsNeverLeaveAnOlderVaultInTheCloud() {
    Fixture f;
    f.startInStep({"A"});

    // The first upload is stored at once but answered late; the edits made meanwhile must not
    // race it with their own uploads.
    f.service.delayNext(QStringLiteral("sync"), 400);
    f.addEntry(QStringLiteral("B"));
    QTRY_VERIFY(f.actions().contains(QStringLiteral("sync")));
    f.addEntry(QStringLiteral("C"));
    f.addEntry(QStringLiteral("D"));
    QTRY_COMPARE(f.cloudNames(), (QStringList{"A", "B", "C", "D"}));
    f.settle();
    // The start's read, then one read and upload for B, and one for C and D together.
    QCOMPARE(f.actions(), (QStringList{"fetch", "fetch", "sync", "fetch", "sync"}));
    QCOMPARE(f.cloudNames(), (QStringList{"A", "B", "C", "D"}));
    QVERIFY(!f.preferences.values.value(kPending));
    QVERIFY(f.sync().signedIn());
}

void TestSyncRounds::unconfirmedEntrySurvivesRestartAndIsUploaded() {
    Fixture f;
    f.startInStep({"A"});

    f.service.overrideNext(QStringLiteral("sync"), ScriptedReply::badGateway());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Sync error: .+")));
    f.addEntry(QStringLiteral("B"));
    QTRY_COMPARE(f.actions(), (QStringList{"fetch", "fetch", "sync"}));
    f.settle();
    QCOMPARE(f.cloudNames(), QStringList{"A"});
    QVERIFY(f.preferences.values.value(kPending));

    // Next run: the download brings the cloud's older vault; B is merged back and uploaded.
    f.vault.reset();
    f.service.server().clearRequests();
    VaultSession& again = f.start();
    QTRY_COMPARE(f.cloudNames(), (QStringList{"A", "B"}));
    QCOMPARE(namesOf(again.vault()), (QStringList{"A", "B"}));
    QCOMPARE(namesOf(f.store.value(kVaultKey)), (QStringList{"A", "B"}));
    QTRY_VERIFY(!f.preferences.values.value(kPending));
}

void TestSyncRounds::stalledServiceIsAFailure() {
    Fixture f;
    auto settings = f.service.settings();
    settings.stallTimeout = std::chrono::milliseconds(300);
    f.api = std::make_unique<kestrim::ApiClient>(settings);
    f.storeSession();
    f.store.setValue(kVaultKey, documentOf({"A"}));
    f.setCloudVault({"B"});
    ScriptedReply stall;
    stall.stall = true;
    f.service.overrideNext(QStringLiteral("fetch"), stall);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Cloud sync error: .+")));
    VaultSession& vault = f.start();
    QVERIFY(f.service.server().waitForRequests(1));
    // The service never answers the start-up download; it fails on its own and changes nothing,
    // while a later download goes through.
    QTRY_COMPARE(f.sync().tasks(), 0);
    QCOMPARE(namesOf(vault.vault()), QStringList{"A"});
    QVERIFY(f.sync().signedIn());
    QCoro::waitFor(f.sync().download());
    // (All of this device's entries would go: asked first.)
    QCOMPARE(f.sync().pendingRemoval(), 1);
    f.sync().resolveRemoval(true); // runs on by itself
    QTRY_COMPARE(namesOf(vault.vault()), QStringList{"B"});
}

// A service that offers conditional writes, whose answer to the question got lost (an error page
// of a proxy): the round fails without writing, since an unguarded upload could replace what
// another device wrote meanwhile; the next sync asks again and writes conditionally.
void TestSyncRounds::unansweredCapabilitiesSendNoUpload() {
    Fixture f;
    f.service.setConditionalWrites(true);
    f.storeSession();
    f.store.setValue(kVaultKey, documentOf({"A"}));
    f.setCloudVault({"A"});
    f.service.overrideNext(QStringLiteral("capabilities"), ScriptedReply::badGateway());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Cloud sync error: .+")));
    f.start();
    QTRY_COMPARE(f.sync().tasks(), 0);
    QCOMPARE(f.sync().problem().kind, kestrim::SyncProblem::Kind::RequestFailed);
    QCOMPARE(f.actions(), QStringList{});
    QCOMPARE(f.cloudNames(), QStringList{"A"});

    f.addEntry(QStringLiteral("B"));
    QTRY_COMPARE(f.actions(), (QStringList{"fetch", "sync"}));
    f.settle();
    QCOMPARE(f.sync().problem().kind, kestrim::SyncProblem::Kind::None);
    const auto sent = f.service.server().requests().last().formFields();
    QVERIFY(std::any_of(sent.begin(), sent.end(),
                        [](const auto& field) { return field.first == u"base_version"; }));
    QCOMPARE(f.cloudNames(), (QStringList{"A", "B"}));
}

QTEST_GUILESS_MAIN(TestSyncRounds)
#include "tst_sync_rounds.moc"
