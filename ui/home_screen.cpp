#include "ui/home_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "core/totp.h"
#include "l10n/app_localizations.h"
#include "storage/secret_store.h"
#include "ui/preferences.h"
#include "ui/services.h"
#include "ui/ui_log.h"

namespace kestrim {

namespace {
SecretStore& requireStore() {
    Q_ASSERT_X(Services::instance().store, "HomeScreen", "no secure store set up");
    return *Services::instance().store;
}
Preferences& requirePreferences() {
    Q_ASSERT_X(Services::instance().preferences, "HomeScreen", "no preferences set up");
    return *Services::instance().preferences;
}
const AppLocalizations& requireTexts() {
    Q_ASSERT_X(Services::instance().texts, "HomeScreen", "no text catalogue set up");
    return *Services::instance().texts;
}
} // namespace

HomeScreen::HomeScreen(QObject* parent)
    : HomeScreen(requireStore(), requirePreferences(), requireTexts(), parent) {}

HomeScreen::HomeScreen(SecretStore& store, Preferences& preferences,
                       const AppLocalizations& texts, QObject* parent)
    : QObject(parent), m_store(store), m_preferences(preferences), m_texts(texts),
      m_clock([] { return currentTimeMillis(); }) {
    m_refreshTimer.setInterval(1000);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        ++m_tick;
        emit tickChanged();
    });
}

HomeScreen::~HomeScreen() = default;

void HomeScreen::start() {
    if (m_loadState != LoadState::NotStarted)
        return;
    startUp(); // runs on by itself; results reach the screen through its signals
}

QCoro::Task<> HomeScreen::startUp() {
    m_refreshTimer.start();
    QPointer<HomeScreen> self(this);
    const bool loaded = co_await loadLocalTokens();
    if (!self || !loaded)
        co_return;
    co_await loadCloudCredentials();
}

void HomeScreen::refuseWrites(const QString& reason) {
    qCWarning(lcUi).noquote() << reason << "- the stored vault will not be written in this run";
    m_vaultWritable = false;
    m_messages.show(m_texts.vaultUnreadable());
}

QCoro::Task<bool> HomeScreen::loadLocalTokens() {
    QPointer<HomeScreen> self(this);
    m_loadState = LoadState::Loading;
    const StoreReply reply = co_await m_store.read(storekeys::local_vault);
    if (!self)
        co_return false;

    std::optional<Vault> stored;
    if (reply.failed()) {
        refuseWrites(QStringLiteral("Could not read the stored vault: ") + reply.error);
    } else if (reply.notFound()) {
        // A locked keyring answers "not found" too; only a first start may begin empty.
        if (m_preferences.boolValue(QString::fromLatin1(Preferences::kVaultSaved)).value_or(false))
            refuseWrites(QStringLiteral("A vault was saved before but the store has none "
                                        "(locked or unavailable)"));
        else
            stored = Vault{};
    } else if (!(stored = readVaultDocument(reply.value.toStdString()))) {
        qCWarning(lcUi) << "The stored vault is not a vault document; keeping it under"
                        << storekeys::local_vault_backup;
        const StoreReply backup = co_await m_store.write(storekeys::local_vault_backup, reply.value);
        if (!self)
            co_return false;
        if (!backup.ok())
            refuseWrites(QStringLiteral("Could not keep the unreadable vault: ") + backup.error);
    }

    // Saves wait for the read (see saveLocalTokens); entries the user added meanwhile are
    // saved now, behind the stored ones.
    const bool addedMeanwhile = !m_vault.empty();
    if (stored) {
        std::vector<TokenEntry> entries = stored->entries();
        entries.insert(entries.end(), m_vault.begin(), m_vault.end());
        m_model.replaceAll(std::move(entries));
        emit vaultChanged();
    }
    m_loadState = stored ? LoadState::Loaded : LoadState::Failed;
    if (addedMeanwhile)
        saveLocalTokens();
    co_return stored.has_value();
}

QCoro::Task<> HomeScreen::loadCloudCredentials() {
    QPointer<HomeScreen> self(this);
    const StoreReply email = co_await m_store.read(storekeys::cloud_email);
    if (!self)
        co_return;
    const StoreReply password = co_await m_store.read(storekeys::cloud_password);
    if (!self)
        co_return;
    if (email.failed() || password.failed()) {
        qCWarning(lcUi).noquote() << "Could not read the stored cloud credentials:"
                                  << (email.failed() ? email.error : password.error);
        co_return;
    }
    if (!email.ok() || !password.ok())
        co_return;
    m_cloudEmail = email.value;
    m_cloudPassword = password.value;
    emit sessionChanged();
}

QCoro::Task<> HomeScreen::saveLocalTokens() {
    QPointer<HomeScreen> self(this);
    if (!m_vaultWritable) {
        qCWarning(lcUi) << "Not saving: the stored vault could not be read in this run";
        m_messages.show(m_texts.vaultSaveFailed());
        co_return;
    }
    if (m_loadState == LoadState::NotStarted || m_loadState == LoadState::Loading)
        co_return; // writing now could replace a vault not read yet; the load saves afterwards
    const std::string document = writeVaultDocument(m_vault);
    const StoreReply reply =
        co_await m_store.write(storekeys::local_vault, QString::fromStdString(document));
    if (!self)
        co_return;
    if (!reply.ok()) {
        qCWarning(lcUi).noquote() << "Could not save the vault:" << reply.error;
        m_messages.show(m_texts.vaultSaveFailed());
        co_return;
    }
    if (!m_preferences.setBool(QString::fromLatin1(Preferences::kVaultSaved), true))
        qCWarning(lcUi) << "Could not note in the preferences that a vault was saved";
    emit vaultChanged();
}

void HomeScreen::storeEntry(std::optional<std::size_t> editIndex, TokenEntry entry) {
    if (!editIndex || !m_model.replaceAt(*editIndex, entry))
        m_model.append(std::move(entry)); // the vault changed under the dialog: keep the entry
    emit vaultChanged();
    saveLocalTokens();
}

void HomeScreen::showEntryDialog(int editIndex) {
    if (editIndex >= 0 && std::size_t(editIndex) < m_vault.size())
        m_entryDialog.open(std::size_t(editIndex),
                           EntryDialog::fieldsOf(m_vault.at(std::size_t(editIndex))));
    else
        m_entryDialog.open(std::nullopt, {});
    emit entryDialogRequested();
}

void HomeScreen::deleteEntry(int index) {
    if (index < 0 || !m_model.removeAt(std::size_t(index)))
        return;
    emit vaultChanged();
    saveLocalTokens();
}

QVariantMap HomeScreen::card(int index, int /*tick*/) const {
    if (index < 0 || std::size_t(index) >= m_vault.size())
        return {};
    const TokenEntry& entry = m_vault.at(std::size_t(index));
    const std::int64_t now = m_clock();
    const std::string code = generateTOTP(entry, now);
    const std::string next = generateNextTOTP(entry, now);
    const std::int64_t left = timeLeft(entry, now);
    const std::int64_t period = memberInteger(entry, member::period, kDefaultPeriod);
    const double progress = period >= 1 ? double(left) / double(period) : 1.0;
    const char* urgency = left <= 5 ? "danger" : left <= 10 ? "warning" : "normal";
    return {{QStringLiteral("code"), QString::fromStdString(code)},
            {QStringLiteral("codeText"), QString::fromStdString(fmt(code))},
            {QStringLiteral("nextText"), QString::fromStdString(fmt(next))},
            {QStringLiteral("secondsLeft"), qint64(left)},
            {QStringLiteral("progress"), progress},
            {QStringLiteral("urgency"), QString::fromLatin1(urgency)}};
}

void HomeScreen::copyCode(const QString& code) {
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(code);
    m_messages.show(m_texts.codeCopied(), 1000);
}

} // namespace kestrim
