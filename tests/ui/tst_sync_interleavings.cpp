// Random interleavings of what a user does (edits, deletes, Force Sync, restarts, sign-ins)
// with what the network does (late, reordered, failed, HTML and error replies), against the fake
// service. Whatever happens, once things settle every entry the user added or edited and did not
// delete is, in its latest form, in the local vault and in the cloud vault. A deleted entry may
// come back; an entry is never lost. Runs are reproducible from their seed.
#include "cloud/vault_cipher.h"
#include "l10n/app_localizations_en.h"
#include "storage/local_vault.h"
#include "storage/memory_store.h"
#include "support/https_test_server.h"
#include "ui/cloud_auth_screen.h"
#include "ui/home_screen.h"
#include "ui/vault_session.h"
#include "ui_test_support.h"

#include <QDeadlineTimer>
#include <QTest>
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <random>
#include <set>

using kestrim::HomeScreen;
using kestrim::TokenEntry;
using testsupport::ScriptedReply;

namespace {

const QString kEmail = QStringLiteral("ada@example.org");
const QString kPassword = QStringLiteral("correct horse");

std::string secretOf(const TokenEntry& entry) {
    return kestrim::memberText(entry, "secret");
}

bool contains(const std::vector<TokenEntry>& entries, const TokenEntry& wanted) {
    return std::find(entries.begin(), entries.end(), wanted) != entries.end();
}

// A new account of the user's, numbered.
TokenEntry newAccount(int id) {
    const std::string number = std::to_string(id);
    return kestrim::makeTokenEntry(std::string("E").append(number), "", "",
                                   std::string("S").append(number), "SHA1", "6", "30");
}

// What an edit in the entry dialog makes of `entry`.
TokenEntry renamed(const TokenEntry& entry) {
    TokenEntry edited = entry;
    edited["name"] = kestrim::memberText(edited, "name") + "'";
    return edited;
}

// The service on loopback with the account, and what the network does to its replies, drawn
// from the run's seed.
class Network {
protected:
    explicit Network(unsigned seed)
        : m_rng(seed) {
        if (!m_service.listen())
            qFatal("cannot listen on loopback");
        m_api = std::make_unique<kestrim::ApiClient>(m_service.settings());
        m_service.addAccount(kEmail, kPassword);
        if (qEnvironmentVariableIsSet("KESTRIM_TRACE")) {
            QObject::connect(&m_service.server(), &testsupport::HttpsTestServer::requestReceived,
                             &m_service, [this](const testsupport::RecordedRequest& request) {
                                 fprintf(stderr, "request %s base %s; cloud before: %s\n",
                                         qPrintable(request.action()),
                                         qPrintable(request.field(QStringLiteral("base_version"))),
                                         qPrintable(cloudNames()));
                             });
        }
    }

    // The entries of the cloud vault.
    std::vector<TokenEntry> cloud() {
        const auto& account = m_service.accounts()[kEmail];
        if (!account.vault)
            return {};
        const auto read = kestrim::readVaultDocument(
            kestrim::decryptVault(kPassword, account.vault->toLatin1(), account.iv->toLatin1()));
        return read ? read->entries() : std::vector<TokenEntry>{};
    }

    // For a traced run: the cloud vault's version and entry names.
    QString cloudNames() {
        QStringList names;
        for (const TokenEntry& entry : cloud())
            names << QString::fromStdString(kestrim::memberText(entry, "name"));
        return QStringLiteral("v%1 [%2]")
            .arg(m_service.accounts()[kEmail].version)
            .arg(names.join(u' '));
    }

    int pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(m_rng); }

    // The next request with `action` is held back, refused, answered by an error page, or
    // lost.
    void script(const QString& action) {
        switch (pick(6)) {
        case 0:
        case 1:
            m_service.holdNext(action);
            break;
        case 2:
            m_service.overrideNext(action, ScriptedReply::json(R"({"error":"rate_limit"})", 429));
            break;
        case 3:
            m_service.overrideNext(action, ScriptedReply::badGateway());
            break;
        case 4: {
            ScriptedReply drop;
            drop.drop = true;
            m_service.overrideNext(action, drop);
            break;
        }
        default:
            m_service.overrideNext(action, ScriptedReply::json(R"({"error":"internal"})", 500));
            break;
        }
    }

    // Time passes: requests travel, replies come in. `busy`: work in flight that only the
    // network or the store can finish.
    void letTimePass(const std::function<bool()>& busy) {
        for (int i = 0; i < 1 + pick(4); ++i) {
            if (m_service.server().heldCount() == 0 && busy())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            else
                QCoreApplication::processEvents();
        }
    }

    // Lets every reply in flight arrive (or, for a held one, sometimes be lost with the
    // connection) until nothing is `busy` any more.
    void drain(bool mayDrop, const std::function<bool()>& busy) {
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            if (const int held = m_service.server().heldCount()) {
                if (mayDrop && pick(2) == 0)
                    m_service.server().dropHeld(pick(held));
                else
                    m_service.server().releaseHeld(pick(held));
            }
            if (m_service.server().heldCount() == 0 && !busy())
                return;
            // Blocks until the next event (a reply, a store answer), never for a fixed time.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QFAIL("the cloud work did not settle");
    }

    std::mt19937 m_rng;
    testsupport::FakeCloudService m_service;
    std::unique_ptr<kestrim::ApiClient> m_api;
};

class Run : public Network {
public:
    explicit Run(unsigned seed)
        : Network(seed) {}

    // Plays `steps` random steps, settles, and returns what is missing (empty: the invariant
    // holds).
    QStringList play(int steps) {
        start();
        for (int step = 0; step < steps; ++step)
            this->step();
        settle();
        return missing();
    }

private:
    void start() {
        m_home.reset(); // before the vault it works on
        m_vault = std::make_unique<kestrim::VaultSession>(m_store, m_preferences, m_api.get());
        m_home = std::make_unique<HomeScreen>(*m_vault, m_preferences, m_texts);
        QObject::connect(m_home.get(), &HomeScreen::cloudAuthScreenRequested, m_home.get(),
                         [](kestrim::CloudAuthScreen* screen) {
                             screen->setLoginEmail(kEmail);
                             screen->setLoginPassword(kPassword);
                             screen->login();
                         });
        QCoro::waitFor(m_home->startUp());
        m_dialog.reset();
    }

    const std::vector<TokenEntry>& vault() const { return m_home->vault().entries(); }

    void userChanged(const TokenEntry& entry) { m_expected[secretOf(entry)] = entry; }

    void step() {
        const int what = pick(12);
        if (qEnvironmentVariableIsSet("KESTRIM_TRACE"))
            fprintf(stderr, "step %d: vault %zu signed %d held %d tasks %d\n", what, vault().size(),
                    int(m_home->signedIn()), m_service.server().heldCount(), m_home->cloudTasks());
        switch (what) {
        case 0:
        case 1: { // add an account
            const TokenEntry entry = newAccount(++m_lastId);
            userChanged(entry);
            m_home->storeEntry(std::nullopt, entry);
            break;
        }
        case 2: { // edit one at once, or open the dialog now and save it at a later step
            if (vault().empty())
                break;
            const std::size_t index = std::size_t(pick(int(vault().size())));
            const HomeScreen::EditTarget target{index, vault().at(index)};
            if (pick(2) == 0) {
                saveEdit(target);
            } else {
                m_dialog = target;
            }
            break;
        }
        case 3:
            if (m_dialog) {
                saveEdit(*m_dialog);
                m_dialog.reset();
            }
            break;
        case 4: { // delete
            if (vault().empty())
                break;
            const int index = pick(int(vault().size()));
            m_expected.erase(secretOf(vault().at(std::size_t(index))));
            m_home->deleteEntry(index, m_home->entryKey(index));
            break;
        }
        case 5:
            m_home->forceSync();
            break;
        case 6: // the network misbehaves for the next fetch or sync
            script(pick(2) == 0 ? QStringLiteral("fetch") : QStringLiteral("sync"));
            break;
        case 7:
        case 8: // a reply held back arrives, in any order
            if (const int held = m_service.server().heldCount())
                m_service.server().releaseHeld(pick(held));
            break;
        case 9:
            if (pick(3) == 0)
                restart();
            break;
        case 10:
            if (m_home->signedIn()) {
                if (pick(3) == 0)
                    QCoro::waitFor(m_home->logout());
            } else {
                m_home->cloudButtonClicked(); // signs in as the account page answers
            }
            break;
        default:
            letTimePass([this] { return busy(); });
            break;
        }
    }

    void saveEdit(const HomeScreen::EditTarget& target) {
        const TokenEntry edited = renamed(target.entry);
        userChanged(edited);
        m_home->storeEntry(target, edited);
    }

    bool busy() const { return m_home->cloudTasks() > 0 || m_home->pendingSaves() > 0; }
    void drain(bool mayDrop) {
        Network::drain(mayDrop, [this] { return busy(); });
    }

    void restart() {
        drain(true);
        m_home.reset();
        start();
    }

    void settle() {
        m_service.clearScripts();
        drain(false);
        if (m_dialog) {
            saveEdit(*m_dialog);
            m_dialog.reset();
        }
        if (!m_home->signedIn())
            QCoro::waitFor(m_home->openCloudMenu());
        drain(false);
        m_home->forceSync();
        drain(false);
    }

    QStringList missing() {
        QStringList out;
        const auto& account = m_service.accounts()[kEmail];
        std::vector<TokenEntry> cloud;
        if (account.vault) {
            const auto read = kestrim::readVaultDocument(kestrim::decryptVault(
                kPassword, account.vault->toLatin1(), account.iv->toLatin1()));
            if (read)
                cloud = read->entries();
        }
        const auto stored = kestrim::readVaultDocument(m_store.value("local_vault").toStdString());
        if (qEnvironmentVariableIsSet("KESTRIM_TRACE"))
            fprintf(stderr, "store: %s\n", qPrintable(m_store.journal().join(u", ")));
        for (const auto& [secret, entry] : m_expected) {
            const QString name = QString::fromStdString(entry.dump());
            if (!contains(vault(), entry))
                out << QStringLiteral("not in the vault: ") + name;
            if (!stored || !contains(stored->entries(), entry))
                out << QStringLiteral("not stored: ") + name;
            if (!contains(cloud, entry))
                out << QStringLiteral("not in the cloud: ") + name;
        }
        return out;
    }

    kestrim::MemoryStore m_store;
    uitest::MemoryPreferences m_preferences;
    kestrim::AppLocalizationsEn m_texts;
    std::unique_ptr<kestrim::VaultSession> m_vault;
    std::unique_ptr<HomeScreen> m_home;
    std::map<std::string, TokenEntry> m_expected; // by secret: the user's latest version
    std::optional<HomeScreen::EditTarget> m_dialog;
    int m_lastId = 0;
};

// Two devices of one account, each with its own store, both running, against one service: the
// user works on either, the network misbehaves for either.
class TwoDeviceRun : public Network {
public:
    TwoDeviceRun(unsigned seed, bool conditional)
        : Network(seed)
        , m_conditional(conditional) {
        m_service.setConditionalWrites(conditional);
    }

    // Plays `steps` random steps, settles both devices, and returns what went wrong.
    QStringList play(int steps) {
        for (Device& device : m_devices) {
            start(device);
            QCoro::waitFor(device.home->openCloudMenu()); // both start signed in
        }
        for (int step = 0; step < steps; ++step)
            this->step();
        settle();
        return faults();
    }

private:
    struct Device {
        kestrim::MemoryStore store;
        uitest::MemoryPreferences preferences;
        std::unique_ptr<kestrim::VaultSession> vault;
        std::unique_ptr<HomeScreen> home;
        std::optional<HomeScreen::EditTarget> dialog;
    };

    void start(Device& device) {
        device.home.reset(); // before the vault it works on
        device.vault =
            std::make_unique<kestrim::VaultSession>(device.store, device.preferences, m_api.get());
        device.home = std::make_unique<HomeScreen>(*device.vault, device.preferences, m_texts);
        QObject::connect(device.home.get(), &HomeScreen::cloudAuthScreenRequested,
                         device.home.get(), [](kestrim::CloudAuthScreen* screen) {
                             screen->setLoginEmail(kEmail);
                             screen->setLoginPassword(kPassword);
                             screen->login();
                         });
        QCoro::waitFor(device.home->startUp());
        device.dialog.reset();
    }

    void userChanged(const Device& device, const TokenEntry& entry) {
        m_expected[secretOf(entry)] = entry;
        m_madeOn[entry.dump()].insert(&device - m_devices.data());
        // (A dialog saved late can make a version the user deleted meanwhile once more.)
        std::erase_if(m_deleted, [&](const auto& deleted) { return deleted.first == entry; });
    }

    void step() {
        Device& device = m_devices[std::size_t(pick(2))];
        HomeScreen& home = *device.home;
        const auto& vault = home.vault().entries();
        const int what = pick(13);
        if (qEnvironmentVariableIsSet("KESTRIM_TRACE")) {
            QStringList names;
            for (const TokenEntry& entry : vault)
                names << QString::fromStdString(kestrim::memberText(entry, "name"));
            fprintf(stderr, "device %d step %d: vault [%s] signed %d held %d tasks %d\n",
                    int(&device - m_devices.data()), what, qPrintable(names.join(u' ')),
                    int(home.signedIn()), m_service.server().heldCount(), home.cloudTasks());
        }
        switch (what) {
        case 0:
        case 1: { // add an account
            const TokenEntry entry = newAccount(++m_lastId);
            userChanged(device, entry);
            home.storeEntry(std::nullopt, entry);
            break;
        }
        case 2: { // edit one at once, or open the dialog now and save it at a later step
            if (vault.empty())
                break;
            const std::size_t index = std::size_t(pick(int(vault.size())));
            const HomeScreen::EditTarget target{index, vault.at(index)};
            if (pick(2) == 0)
                saveEdit(device, target);
            else
                device.dialog = target;
            break;
        }
        case 3:
            if (device.dialog) {
                saveEdit(device, *device.dialog);
                device.dialog.reset();
            }
            break;
        case 4: { // delete
            if (vault.empty())
                break;
            const int index = pick(int(vault.size()));
            const TokenEntry deleted = vault.at(std::size_t(index));
            // (A dialog saved after its entry was gone adds a second copy: deleting one copy
            // deletes nothing the user sees as gone.)
            if (std::count(vault.begin(), vault.end(), deleted) == 1) {
                if (m_expected.count(secretOf(deleted)) && m_expected[secretOf(deleted)] == deleted)
                    m_expected.erase(secretOf(deleted));
                m_deleted.emplace_back(deleted, &device - m_devices.data());
            }
            home.deleteEntry(index, home.entryKey(index));
            break;
        }
        case 5:
            home.forceSync();
            break;
        case 6:
            script(pick(2) == 0 ? QStringLiteral("fetch") : QStringLiteral("sync"));
            break;
        case 7:
        case 8: // a reply held back arrives, in any order
            if (const int held = m_service.server().heldCount())
                m_service.server().releaseHeld(pick(held));
            break;
        case 9:
            if (pick(3) == 0)
                restart(device);
            break;
        case 10:
            if (home.signedIn()) {
                if (pick(3) == 0)
                    QCoro::waitFor(home.logout());
            } else {
                home.cloudButtonClicked();
            }
            break;
        case 11:
            if (home.pendingRemoval() > 0)
                home.confirmRemoval(true); // the user agrees to what another device removed
            break;
        default:
            letTimePass([this] { return busy(); });
            break;
        }
    }

    void saveEdit(Device& device, const HomeScreen::EditTarget& target) {
        const TokenEntry edited = renamed(target.entry);
        userChanged(device, edited);
        device.home->storeEntry(target, edited);
    }

    bool busy() const {
        return std::any_of(m_devices.begin(), m_devices.end(), [](const Device& device) {
            return device.home->cloudTasks() > 0 || device.home->pendingSaves() > 0;
        });
    }
    void drain(bool mayDrop) {
        Network::drain(mayDrop, [this] { return busy(); });
    }

    void restart(Device& device) {
        drain(true);
        device.home.reset();
        start(device);
    }

    // Both devices signed in, every question answered, and each synced after the other.
    void settle() {
        m_service.clearScripts();
        drain(false);
        for (Device& device : m_devices) {
            if (device.dialog) {
                saveEdit(device, *device.dialog);
                device.dialog.reset();
            }
            if (!device.home->signedIn())
                QCoro::waitFor(device.home->openCloudMenu());
            drain(false);
        }
        for (int round = 0; round < 3; ++round) {
            for (Device& device : m_devices) {
                if (device.home->pendingRemoval() > 0)
                    device.home->confirmRemoval(true);
                drain(false);
                device.home->forceSync();
                drain(false);
            }
        }
    }

    // `entry`, or `entry` with the mark of the other device's version after its name.
    bool holds(const std::vector<TokenEntry>& entries, const TokenEntry& entry) const {
        const std::string mark = m_texts.conflictMark().toStdString();
        return std::any_of(entries.begin(), entries.end(), [&](const TokenEntry& candidate) {
            if (candidate == entry)
                return true;
            TokenEntry unmarked = candidate;
            std::string name = kestrim::memberText(unmarked, "name");
            bool stripped = false;
            while (name.size() >= mark.size() &&
                   name.compare(name.size() - mark.size(), mark.size(), mark) == 0) {
                name.resize(name.size() - mark.size());
                stripped = true;
            }
            unmarked["name"] = name;
            return stripped && unmarked == entry;
        });
    }

    // Whether a backup slot of either device holds `entry`.
    bool inBackups(const TokenEntry& entry) {
        for (Device& device : m_devices) {
            for (int slot = 1; slot <= kestrim::LocalVault::kBackupSlots; ++slot) {
                const QString key = kestrim::LocalVault::backupKey(slot);
                if (!device.store.contains(key))
                    continue;
                const auto kept = kestrim::readVaultDocument(
                    kestrim::LocalVault::keptValue(device.store.value(key)).toStdString());
                if (kept && holds(kept->entries(), entry))
                    return true;
            }
        }
        return false;
    }

    QStringList faults() {
        QStringList out;
        std::vector<std::pair<QString, std::vector<TokenEntry>>> copies;
        copies.emplace_back(QStringLiteral("the cloud"), cloud());
        for (std::size_t d = 0; d < m_devices.size(); ++d) {
            const QString which = QStringLiteral("device %1").arg(d + 1);
            copies.emplace_back(which, m_devices[d].home->vault().entries());
            const auto stored =
                kestrim::readVaultDocument(m_devices[d].store.value("local_vault").toStdString());
            copies.emplace_back(which + QStringLiteral(" (stored)"),
                                stored ? stored->entries() : std::vector<TokenEntry>{});
        }
        for (const auto& [secret, entry] : m_expected) {
            const QString text = QString::fromStdString(entry.dump());
            for (const auto& [where, entries] : copies) {
                if (holds(entries, entry))
                    continue;
                // The plain protocol cannot stop an upload based on an older vault from
                // replacing a newer one; what it replaced is then in a device's backup slots.
                if (!m_conditional && inBackups(entry))
                    continue;
                out << QStringLiteral("not in %1: %2").arg(where, text);
            }
        }
        if (!m_conditional)
            return out; // (an older vault written over a newer one can bring entries back)
        for (const auto& deletion : m_deleted) {
            const TokenEntry& deleted = deletion.first;
            const std::ptrdiff_t deletedOn = deletion.second;
            // The same edit made on the other device stands against the deletion.
            const auto& madeOn = m_madeOn[deleted.dump()];
            if (std::any_of(madeOn.begin(), madeOn.end(),
                            [&](std::ptrdiff_t on) { return on != deletedOn; }))
                continue;
            // Exactly the deleted version: an edit made elsewhere at the same time wins over a
            // deletion, but an unchanged entry never comes back.
            const QString text = QString::fromStdString(deleted.dump());
            for (const auto& [where, entries] : copies)
                if (std::find(entries.begin(), entries.end(), deleted) != entries.end())
                    out << QStringLiteral("back in %1: %2").arg(where, text);
        }
        return out;
    }

    bool m_conditional;
    kestrim::AppLocalizationsEn m_texts;
    std::array<Device, 2> m_devices;
    std::map<std::string, TokenEntry> m_expected; // by secret: the user's latest version
    // Every version the user deleted, and on which device.
    std::vector<std::pair<TokenEntry, std::ptrdiff_t>> m_deleted;
    // The devices on which the user made each version (by its JSON text).
    std::map<std::string, std::set<std::ptrdiff_t>> m_madeOn;
    int m_lastId = 0;
};

// Failure handlers log debug lines by design; they are not what this test looks at, except in
// a traced run.
void quietDebug(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if ((type != QtDebugMsg && type != QtInfoMsg) || qEnvironmentVariableIsSet("KESTRIM_TRACE"))
        fprintf(stderr, "%s%s%s\n", context.category ? context.category : "",
                context.category ? ": " : "", qPrintable(text));
}

} // namespace

class TestSyncInterleavings : public QObject {
    Q_OBJECT

    // 300 seeds; fewer where every step is several times slower (the sanitizer build sets
    // KESTRIM_INTERLEAVING_SEEDS), the same seeds from the first.
    static unsigned seeds() {
        bool ok = false;
        const int set = qEnvironmentVariableIntValue("KESTRIM_INTERLEAVING_SEEDS", &ok);
        return ok && set > 0 ? unsigned(set) : 300;
    }

private slots:
    // The last writes of the last run answer before the program ends.
    void cleanupTestCase() { QTRY_COMPARE(kestrim::MemoryStore::pendingOperations(), 0); }
    void initTestCase() { qInstallMessageHandler(quietDebug); }

    void noEntryIsEverLost_data() {
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<int>("steps");
        // Every seed is a row, those that found faults among them: 1 (an earlier save, done
        // waiting after a later one, wrote its older vault over it) and 19, 21, 43, 52, 69 (a
        // restart while the first save of a run was still checking the store). Set
        // KESTRIM_TRACE=1 to see a run's steps and store operations.
        for (unsigned seed = 1; seed <= seeds(); ++seed)
            QTest::addRow("seed %u", seed) << seed << 30;
    }

    void noEntryIsEverLost() {
        QFETCH(unsigned, seed);
        QFETCH(int, steps);
        Run run(seed);
        const QStringList missing = run.play(steps);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u'\n')));
    }

    void twoDevicesLoseNothing_data() {
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<bool>("conditional");
        for (const bool conditional : {false, true})
            for (unsigned seed = 1; seed <= seeds(); ++seed)
                QTest::addRow("%s seed %u", conditional ? "conditional" : "plain", seed)
                    << seed << conditional;
    }

    // Whatever either device does, once both have settled every entry the user added or edited
    // and did not delete is, in its latest form, on both devices and in the cloud, and no
    // deleted entry is back.
    void twoDevicesLoseNothing() {
        QFETCH(unsigned, seed);
        QFETCH(bool, conditional);
        TwoDeviceRun run(seed, conditional);
        const QStringList faults = run.play(40);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }
};

QTEST_MAIN(TestSyncInterleavings)
#include "tst_sync_interleavings.moc"
