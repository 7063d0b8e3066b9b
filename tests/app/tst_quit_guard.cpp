// Closing the app while the vault is being written: it ends once the write has reached the
// store, or after its bound.
#include "app/quit_guard.h"
#include "l10n/app_localizations_en.h"
#include "storage/memory_store.h"
#include "ui/home_screen.h"
#include "ui/vault_session.h"
#include "ui_test_support.h"

#include <QSignalSpy>
#include <QTest>
#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

using kestrim::HomeScreen;
using kestrim::QuitGuard;
using kestrim::StoreReply;
using namespace std::chrono_literals;

namespace {

const QString kVaultKey = QStringLiteral("local_vault");

// A store whose writes wait, while `holdWrites` is set, until release(); reads and removes
// go straight through.
class HeldStore final : public kestrim::SecretStore {
public:
    kestrim::MemoryStore inner;
    bool holdWrites = false;

    QCoro::Task<StoreReply> read(QString key) override { co_return co_await inner.read(key); }
    QCoro::Task<StoreReply> remove(QString key) override { co_return co_await inner.remove(key); }
    QCoro::Task<StoreReply> write(QString key, QString value) override {
        if (holdWrites)
            co_await Hold{*this};
        co_return co_await inner.write(key, value);
    }

    int heldWrites() const { return int(m_held.size()); }
    void release() {
        holdWrites = false;
        for (std::coroutine_handle<> write : std::exchange(m_held, {}))
            write.resume();
    }

private:
    struct Hold {
        HeldStore& store;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> write) { store.m_held.push_back(write); }
        void await_resume() const noexcept {}
    };
    std::vector<std::coroutine_handle<>> m_held;
};

} // namespace

class TestQuitGuard : public QObject {
    Q_OBJECT

    struct Fixture {
        HeldStore store;
        uitest::MemoryPreferences preferences;
        kestrim::AppLocalizationsEn texts;
        std::unique_ptr<kestrim::VaultSession> vault;
        std::unique_ptr<HomeScreen> home;

        // A home screen with two stored entries, loaded, the second one being deleted: its
        // write waits in the store.
        HomeScreen& homeWithWriteInFlight() {
            store.inner.setValue(
                kVaultKey,
                QStringLiteral(R"([{"name":"Alpha","issuer":"","secret":"JBSWY3DPEHPK3PXP"},)"
                               R"({"name":"Bravo","issuer":"","secret":"MZXW6YTB"}])"));
            home.reset(); // before the vault it works on
            vault = std::make_unique<kestrim::VaultSession>(store, preferences);
            home = std::make_unique<HomeScreen>(*vault, preferences, texts);
            QCoro::waitFor(home->startUp());
            store.holdWrites = true;
            home->deleteEntry(1);
            return *home;
        }
        // Lets every held write finish while the screen and the store still exist.
        ~Fixture() {
            store.release();
            if (!QTest::qWaitFor([this] { return !vault || vault->pendingSaves() == 0; }))
                qWarning("A held write of the vault did not finish");
        }
    };

private slots:
    void nothingToWaitFor_data() {
        QTest::addColumn<bool>("withHome");
        QTest::newRow("no home screen (gate never passed)") << false;
        QTest::newRow("home screen without writes") << true;
    }

    void nothingToWaitFor() {
        QFETCH(bool, withHome);
        Fixture f;
        if (withHome) {
            f.home.reset(); // before the vault it works on
            f.vault = std::make_unique<kestrim::VaultSession>(f.store, f.preferences);
            f.home = std::make_unique<HomeScreen>(*f.vault, f.preferences, f.texts);
            QCoro::waitFor(f.home->startUp());
        }
        QuitGuard guard;
        QSignalSpy finished(&guard, &QuitGuard::finished);
        guard.finishWhenSaved(f.vault.get());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.constFirst().constFirst().toBool(), true);
        QVERIFY(!guard.waiting());
    }

    void waitsForTheWriteInFlight() {
        Fixture f;
        HomeScreen& home = f.homeWithWriteInFlight();
        QCOMPARE(home.pendingSaves(), 1);
        QCOMPARE(f.store.heldWrites(), 1);
        QuitGuard guard;
        QSignalSpy finished(&guard, &QuitGuard::finished);
        guard.finishWhenSaved(home.vaultSession());
        QVERIFY(guard.waiting());
        QCOMPARE(finished.count(), 0);

        f.store.release();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.constFirst().constFirst().toBool(), true);
        // The change the user made just before closing is in the store.
        QVERIFY(!f.store.inner.value(kVaultKey).contains(QStringLiteral("Bravo")));
        QVERIFY(f.store.inner.value(kVaultKey).contains(QStringLiteral("Alpha")));
    }

    // What the sync engine keeps in the store (here the session's credentials, written without
    // anyone waiting) is a write in flight like the vault's.
    void waitsForTheSyncRecordInFlight() {
        Fixture f;
        f.vault = std::make_unique<kestrim::VaultSession>(f.store, f.preferences);
        f.store.holdWrites = true;
        f.vault->sync().saveCredentials(); // runs on by itself; its first write waits
        QCOMPARE(f.store.heldWrites(), 1);
        QCOMPARE(f.vault->pendingSaves(), 1);
        QuitGuard guard;
        QSignalSpy finished(&guard, &QuitGuard::finished);
        guard.finishWhenSaved(f.vault.get());
        QVERIFY(guard.waiting());

        f.store.release();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.constFirst().constFirst().toBool(), true);
        QVERIFY(f.store.inner.values().contains(QStringLiteral("cloud_email")));
    }

    // A store that never answers does not keep the app alive for ever; giving up is logged.
    void givesUpAfterTheBound() {
        Fixture f;
        HomeScreen& home = f.homeWithWriteInFlight();
        QuitGuard guard(1ms);
        QSignalSpy finished(&guard, &QuitGuard::finished);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("writes of the vault have not")));
        guard.finishWhenSaved(home.vaultSession());
        QVERIFY(finished.wait());
        QCOMPARE(finished.constFirst().constFirst().toBool(), false);
        QCOMPARE(home.pendingSaves(), 1);
    }
};

QTEST_MAIN(TestQuitGuard)
#include "tst_quit_guard.moc"
