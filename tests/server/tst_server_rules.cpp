// The account rules of kestrim-sync, each table run against SQLite and PostgreSQL: every
// action with right and wrong credentials, unverified accounts, lockout and its per-address
// scope, rate limits, token expiry and reuse, size limits, malformed forms, SQL metacharacters.
#include "rules_harness.h"

#include <QTest>
#include <atomic>
#include <thread>

using namespace kestrim::sync;
using synctest::Fields;

using namespace synctest;

class TstServerRules : public QObject {
    Q_OBJECT

private slots:
    void credentials_data();
    void credentials();
    void fetchOfNeverStoredVaultIsNull_data() { backendRows(); }
    void fetchOfNeverStoredVaultIsNull();
    void syncLimits_data() { backendRows(); }
    void syncLimits();
    void conditionalSync_data();
    void conditionalSync();
    void registration_data() { backendRows(); }
    void registration();
    void lockoutPerAccountAndAddress_data() { backendRows(); }
    void lockoutPerAccountAndAddress();
    void lockoutByNetwork_data();
    void lockoutByNetwork();
    void accountWideLimitSparesKnownAddresses_data() { backendRows(); }
    void accountWideLimitSparesKnownAddresses();
    void concurrentGuessesNeverPassTheLimit_data() { backendRows(); }
    void concurrentGuessesNeverPassTheLimit();
    void rateLimits_data() { backendRows(); }
    void rateLimits();
    void mailAllowanceOnlyForMails_data() { backendRows(); }
    void mailAllowanceOnlyForMails();
    void longAddressesStoreNothing_data();
    void longAddressesStoreNothing();
    void passwordReset_data() { backendRows(); }
    void passwordReset();
    void resetTokenDiesAtPasswordChange_data() { backendRows(); }
    void resetTokenDiesAtPasswordChange();
    void verificationLink_data() { backendRows(); }
    void verificationLink();
    void changeAndDelete_data() { backendRows(); }
    void changeAndDelete();
    void malformedForms_data();
    void malformedForms();
    void sqlMetacharacters_data();
    void sqlMetacharacters();
    void credentialCache_data();
    void credentialCache();
    void credentialCacheIsBounded();
    void rehashWithNewParameters_data() { backendRows(); }
    void rehashWithNewParameters();
};

// Each account action: right credentials, a wrong password, an unknown address (checked
// against the dummy hash), an unverified account.
void TstServerRules::credentials_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("error"); // "" = success
    QTest::addColumn<int>("status");
    const char* actions[] = {"login", "fetch", "sync", "change_password", "delete_account"};
    struct Situation {
        const char* name;
        const char* error;
        int status;
    };
    const Situation situations[] = {{"right", "", 200},
                                    {"wrong_password", "invalid_creds", 401},
                                    {"unknown_address", "invalid_creds", 401},
                                    {"unverified", "not_verified", 403}};
    for (const char* backend : synctest::kBackends)
        for (const char* action : actions)
            for (const auto& situation : situations)
                QTest::addRow("%s/%s/%s", backend, action, situation.name)
                    << QString(backend) << QString(action) << QString(situation.name)
                    << QString(situation.error) << situation.status;
}

void TstServerRules::credentials() {
    QFETCH(QString, backend);
    QFETCH(QString, action);
    QFETCH(QString, situation);
    QFETCH(QString, error);
    QFETCH(int, status);
    Harness h(backend);
    h.account(kEmail, kPassword, situation != QLatin1String("unverified"));

    std::string email = kEmail;
    std::string password = kPassword;
    if (situation == QLatin1String("wrong_password"))
        password = "correct horse & battery = staple"; // the same without its spaces
    if (situation == QLatin1String("unknown_address"))
        email = "bob@example.org";
    // The address as the user may type it: the service trims it and ignores case.
    if (situation == QLatin1String("right"))
        email = "  ADA@Example.ORG ";

    Fields fields{{"action", action.toStdString()}, {"email", email}, {"password", password}};
    if (action == QLatin1String("sync"))
        fields.insert(fields.end(), {{"vault", kVault}, {"iv", kIv}});
    if (action == QLatin1String("change_password"))
        fields.push_back({"new_password", "a new password"});
    const Reply reply = h.call(fields);

    QCOMPARE(reply.status, status);
    if (error.isEmpty()) {
        QVERIFY2(succeeded(reply), reply.text().c_str());
    } else {
        QCOMPARE(errorOf(reply), error);
        QCOMPARE(member(reply, "success"), QStringLiteral("false"));
    }
    // A refused request changes nothing: the account still opens with its password.
    if (!error.isEmpty() && situation != QLatin1String("unverified"))
        QVERIFY(succeeded(h.login(kEmail, kPassword)));
}

void TstServerRules::fetchOfNeverStoredVaultIsNull() {
    QFETCH(QString, backend);
    Harness h(backend);
    h.account(kEmail, kPassword);
    const Fields fetch{{"action", "fetch"}, {"email", kEmail}, {"password", kPassword}};
    Reply reply = h.call(fetch);
    QVERIFY(succeeded(reply));
    QCOMPARE(member(reply, "vault"), QStringLiteral("<null>"));
    QCOMPARE(member(reply, "iv"), QStringLiteral("<null>"));

    QVERIFY(succeeded(h.call({{"action", "sync"},
                              {"email", kEmail},
                              {"password", kPassword},
                              {"vault", kVault},
                              {"iv", kIv}})));
    reply = h.call(fetch);
    QCOMPARE(member(reply, "vault"), QString::fromStdString(kVault));
    QCOMPARE(member(reply, "iv"), QString::fromStdString(kIv));
}

// Writes that name the version they were based on: `capabilities` offers them, `fetch` and
// `sync` carry the version, a stale base is refused with 409 and leaves the stored vault alone;
// without base_version a sync replaces the vault as it always did.
void TstServerRules::conditionalSync_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("base");  // "" none, else "current", "stale" or "ahead"
    QTest::addColumn<QString>("error"); // "" = stored
    for (const char* backend : synctest::kBackends) {
        const auto row = [&](const char* base, const char* error) {
            QTest::addRow("%s: base %s", backend, *base ? base : "none")
                << QString(backend) << QString(base) << QString(error);
        };
        row("", "");
        row("current", "");
        row("stale", "vault_conflict");
        row("ahead", "vault_conflict");
    }
}

void TstServerRules::conditionalSync() {
    QFETCH(QString, backend);
    QFETCH(QString, base);
    QFETCH(QString, error);
    Harness h(backend);
    h.account(kEmail, kPassword);

    const Reply offered = h.call({{"action", "capabilities"}});
    QVERIFY2(succeeded(offered), offered.text().c_str());
    QCOMPARE(member(offered, "capabilities"), QStringLiteral("[\"conditional_sync\"]"));

    const Fields fetch{{"action", "fetch"}, {"email", kEmail}, {"password", kPassword}};
    QCOMPARE(member(h.call(fetch), "version"), QStringLiteral("0")); // nothing stored yet
    const auto sync = [&](const std::string& vault, std::optional<std::int64_t> baseVersion) {
        Fields fields{{"action", "sync"},
                      {"email", kEmail},
                      {"password", kPassword},
                      {"vault", vault},
                      {"iv", kIv}};
        if (baseVersion)
            fields.emplace_back("base_version", std::to_string(*baseVersion));
        return h.call(fields);
    };
    QCOMPARE(member(sync(kVault, 0), "version"), QStringLiteral("1"));
    QCOMPARE(member(sync(kVault, std::nullopt), "version"), QStringLiteral("2"));
    QCOMPARE(member(h.call(fetch), "version"), QStringLiteral("2"));

    std::optional<std::int64_t> baseVersion;
    if (base == QLatin1String("current"))
        baseVersion = 2;
    else if (base == QLatin1String("stale"))
        baseVersion = 1;
    else if (base == QLatin1String("ahead"))
        baseVersion = 3;
    const std::string next = "bmV4dA==";
    const Reply reply = sync(next, baseVersion);
    const Reply after = h.call(fetch);
    if (error.isEmpty()) {
        QVERIFY2(succeeded(reply), reply.text().c_str());
        QCOMPARE(reply.status, 200);
        QCOMPARE(member(reply, "version"), QStringLiteral("3"));
        QCOMPARE(member(after, "vault"), QString::fromStdString(next));
    } else {
        QCOMPARE(errorOf(reply), error);
        QCOMPARE(reply.status, 409);
        QCOMPARE(member(reply, "version"), QStringLiteral("2")); // what to fetch and merge
        QCOMPARE(member(after, "vault"), QString::fromStdString(kVault));
    }
    QCOMPARE(member(after, "version"), member(reply, "version"));
}

// A vault over the limit or not in Base64 is refused whole: the stored one stays.
void TstServerRules::syncLimits() {
    QFETCH(QString, backend);
    Harness h(backend); // 64-byte vault limit
    h.account(kEmail, kPassword);
    const auto sync = [&](const std::string& vault, const std::string& iv) {
        return h.call({{"action", "sync"},
                       {"email", kEmail},
                       {"password", kPassword},
                       {"vault", vault},
                       {"iv", iv}});
    };
    const std::string atLimit(64, 'A');
    QVERIFY(succeeded(sync(atLimit, kIv)));

    Reply reply = sync(std::string(68, 'B'), kIv);
    QCOMPARE(reply.status, 413);
    QCOMPARE(errorOf(reply), QStringLiteral("vault_too_large"));
    for (const auto& [vault, iv] : std::vector<std::pair<std::string, std::string>>{
             {"not base64!", kIv}, {kVault, "AAEC=AAA"}, {"", kIv}, {kVault, ""}}) {
        reply = sync(vault, iv);
        QCOMPARE(reply.status, 400);
        QCOMPARE(errorOf(reply), QStringLiteral("invalid_request"));
    }
    reply = h.call({{"action", "fetch"}, {"email", kEmail}, {"password", kPassword}});
    QCOMPARE(member(reply, "vault"), QString::fromStdString(atLimit));
}

void TstServerRules::registration() {
    QFETCH(QString, backend);
    Harness h(backend);
    const auto reg = [&](const std::string& email, const std::string& password) {
        return h.call({{"action", "register"}, {"email", email}, {"password", password}});
    };

    // Refused before anything is stored or sent.
    Reply reply = reg(kEmail, "7 chars");
    QCOMPARE(errorOf(reply), QStringLiteral("pass_too_short"));
    QCOMPARE(errorOf(reg(kEmail, "äöüßéèê")), QStringLiteral("pass_too_short")); // 7 letters
    for (const char* bad : {"no-at-sign", "@example.org", "ada@", "ada@exa mple.org",
                            "ada@example.org\r\nBcc: eve@example.org", "a<b>@example.org"})
        QCOMPARE(errorOf(reg(bad, kPassword)), QStringLiteral("invalid_email"));
    QVERIFY(h.box->mails().empty());

    // A new address: unverified account, one mail with a link to this service.
    reply = reg(" Ada@Example.org ", kPassword);
    QVERIFY(succeeded(reply));
    QCOMPARE(member(reply, "msg"), QString::fromStdString("reg_success"));
    const Mail first = h.mail(1);
    QCOMPARE(first.to, std::string("Ada@Example.org"));
    QVERIFY(first.text.find("https://sync.example.org/verify?token=") != std::string::npos);
    QCOMPARE(errorOf(h.login(kEmail, kPassword)), QStringLiteral("not_verified"));

    // Signing up again while unverified: new password, new link; the old link is dead.
    reply = reg(kEmail, "another password");
    QVERIFY(succeeded(reply));
    const Mail second = h.mail(2);
    QCOMPARE(h.service->verifyEmail(synctest::tokenIn(first), {"192.0.2.1", "", h.now}),
             VerifyOutcome::Invalid);
    QCOMPARE(h.service->verifyEmail(synctest::tokenIn(second), {"192.0.2.1", "", h.now}),
             VerifyOutcome::Verified);
    QCOMPARE(errorOf(h.login(kEmail, kPassword)), QStringLiteral("invalid_creds"));
    QVERIFY(succeeded(h.login(kEmail, "another password")));

    // Verified: the address is taken, whatever its case.
    reply = reg("ADA@EXAMPLE.ORG", kPassword);
    QCOMPARE(errorOf(reply), QStringLiteral("email_exists"));
    QCOMPARE(reply.status, 400);
    QCOMPARE(h.box->mails().size(), std::size_t(2));
}

// Five failures within 15 minutes lock the account for that client address only.
void TstServerRules::lockoutPerAccountAndAddress() {
    QFETCH(QString, backend);
    Harness h(backend);
    h.account(kEmail, kPassword);
    const std::string stranger = "203.0.113.9";
    const std::string owner = "198.51.100.7";

    for (int i = 1; i <= 4; ++i) {
        h.now += 60;
        QCOMPARE(errorOf(h.login(kEmail, "guess " + std::to_string(i), stranger)),
                 QStringLiteral("invalid_creds"));
    }
    h.now += 60;
    Reply reply = h.login(kEmail, "guess 5", stranger);
    QCOMPARE(errorOf(reply), QStringLiteral("account_locked"));
    QCOMPARE(reply.status, 403);
    QCOMPARE(reply.retryAfterSeconds, 15 * 60);

    // Even the right password is refused from that address; the owner's devices go on.
    QCOMPARE(errorOf(h.login(kEmail, kPassword, stranger)), QStringLiteral("account_locked"));
    QVERIFY(succeeded(h.login(kEmail, kPassword, owner)));
    QVERIFY(succeeded(
        h.call({{"action", "fetch"}, {"email", kEmail}, {"password", kPassword}}, owner)));

    // Unknown addresses lock the same way, so the lock tells nothing about accounts.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(errorOf(h.login("nobody@example.org", "x", stranger)),
                 QStringLiteral("invalid_creds"));
    QCOMPARE(errorOf(h.login("nobody@example.org", "x", stranger)),
             QStringLiteral("account_locked"));

    // 15 minutes later the address may try again.
    h.now += 15 * 60;
    QVERIFY(succeeded(h.login(kEmail, kPassword, stranger)));

    // Failures spread wider than the window, or broken by a success, never lock.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(errorOf(h.login(kEmail, "slow guess", owner)), QStringLiteral("invalid_creds"));
    h.now += 15 * 60 + 1;
    QCOMPARE(errorOf(h.login(kEmail, "slow guess", owner)), QStringLiteral("invalid_creds"));
    QVERIFY(succeeded(h.login(kEmail, kPassword, owner)));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(errorOf(h.login(kEmail, "typo", owner)), QStringLiteral("invalid_creds"));
    QVERIFY(succeeded(h.login(kEmail, kPassword, owner)));
}

// Guesses from many addresses of one IPv6 network count as one client; IPv4 addresses and
// separate /64 networks count apart.
void TstServerRules::lockoutByNetwork_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("guessers"); // cycled through, one guess each
    QTest::addColumn<QString>("other");        // a client that must not be affected
    QTest::addColumn<bool>("locked");          // whether the guessers end up locked
    for (const char* backend : synctest::kBackends) {
        QTest::addRow("%s: one /64", backend)
            << QString(backend)
            << QStringList{"2001:db8:5:6::1", "2001:db8:5:6::2", "2001:db8:5:6:ffff::9",
                           "2001:db8:5:6:1:2:3:4", "2001:DB8:5:6::abcd"}
            << "2001:db8:5:7::1" << true;
        QTest::addRow("%s: IPv4-mapped", backend)
            << QString(backend)
            << QStringList{"192.0.2.8", "::ffff:192.0.2.8", "::ffff:c000:208", "192.0.2.8",
                           "::ffff:192.0.2.8"}
            << "192.0.2.9" << true;
        QTest::addRow("%s: five networks", backend)
            << QString(backend)
            << QStringList{"2001:db8:0:1::1", "2001:db8:0:2::1", "2001:db8:0:3::1",
                           "2001:db8:0:4::1", "2001:db8:0:5::1"}
            << "2001:db8:0:1::2" << false;
    }
}

void TstServerRules::lockoutByNetwork() {
    QFETCH(QString, backend);
    QFETCH(QStringList, guessers);
    QFETCH(QString, other);
    QFETCH(bool, locked);
    Harness h(backend);
    h.account(kEmail, kPassword);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(errorOf(h.login(kEmail, "guess", guessers.at(i).toStdString())),
                 QStringLiteral("invalid_creds"));
    QCOMPARE(errorOf(h.login(kEmail, "guess", guessers.at(4).toStdString())),
             locked ? QStringLiteral("account_locked") : QStringLiteral("invalid_creds"));
    // Any address of a locked network is refused, even with the right password.
    QCOMPARE(errorOf(h.login(kEmail, kPassword, guessers.at(0).toStdString())),
             locked ? QStringLiteral("account_locked") : QStringLiteral("<none>"));
    QVERIFY(succeeded(h.login(kEmail, kPassword, other.toStdString())));
}

// Guesses spread over many networks meet a ceiling per account; addresses the owner signed
// in from before are not held by it, so a stranger cannot lock the owner out.
void TstServerRules::accountWideLimitSparesKnownAddresses() {
    QFETCH(QString, backend);
    AccountSettings settings = testSettings();
    settings.accountChecksPerHour = 13;
    // Off here: a password that passed a check minutes ago passes from any address (it is no
    // guess), which would hide the ceiling from the owner's own login below.
    settings.credentialCacheSeconds = 0;
    Harness h(backend, settings);
    h.account(kEmail, kPassword);
    const std::string home = "198.51.100.7";
    // Its first check counts (the address was not known yet); from now on it is known.
    QVERIFY(succeeded(h.login(kEmail, kPassword, home)));

    // 3 addresses x 4 guesses: 13 checks (each address stays below its own lock).
    for (int a = 1; a <= 3; ++a)
        for (int i = 0; i < 4; ++i)
            QCOMPARE(errorOf(h.login(kEmail, "guess", "203.0.113." + std::to_string(a))),
                     QStringLiteral("invalid_creds"));
    // The 14th check from an unknown address is refused without a check, right or wrong.
    Reply reply = h.login(kEmail, "guess", "203.0.113.4");
    QCOMPARE(errorOf(reply), QStringLiteral("account_locked"));
    QVERIFY(reply.retryAfterSeconds > 0 && reply.retryAfterSeconds <= 3600);
    QCOMPARE(errorOf(h.login(kEmail, kPassword, "2001:db8:99::1")),
             QStringLiteral("account_locked"));
    // The owner's known address goes on, and so does every other account.
    QVERIFY(succeeded(h.login(kEmail, kPassword, home)));
    QVERIFY(
        succeeded(h.call({{"action", "fetch"}, {"email", kEmail}, {"password", kPassword}}, home)));
    h.account("bob@example.org", kPassword);
    QVERIFY(succeeded(h.login("bob@example.org", kPassword, "203.0.113.4")));
    // An hour later unknown addresses may try again.
    h.now += 3600;
    QVERIFY(succeeded(h.login(kEmail, kPassword, "2001:db8:99::1")));
}

// Wrong passwords sent at once from one address: the count and the lock are one step, so no
// more than the limit are checked however they interleave. The rest are refused as locked.
void TstServerRules::concurrentGuessesNeverPassTheLimit() {
    QFETCH(QString, backend);
    Harness h(backend);
    h.account(kEmail, kPassword);
    constexpr int kThreads = 8;
    constexpr int kEach = 4;
    const auto before = h.hasher.verifications();
    std::atomic<int> locked{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                if (errorOf(h.login(kEmail, "guess", "203.0.113.9")) == "account_locked")
                    ++locked;
        });
    for (auto& thread : threads)
        thread.join();
    const auto checked = h.hasher.verifications() - before;
    QVERIFY2(checked <= 5, qPrintable(QString::number(checked)));
    QVERIFY(locked.load() >= kThreads * kEach - 4);
    QCOMPARE(errorOf(h.login(kEmail, kPassword, "203.0.113.9")), QStringLiteral("account_locked"));
}

void TstServerRules::rateLimits() {
    QFETCH(QString, backend);
    AccountSettings settings = testSettings();
    settings.requestsPerMinute = 10;
    settings.mailRequestsPerHour = 3;
    Harness h(backend, settings);
    const std::string busy = "203.0.113.50";

    // Each request names another address, so that no lockout gets in the way.
    int n = 0;
    const auto someone = [&] { return "user" + std::to_string(++n) + "@example.org"; };
    for (int i = 0; i < 10; ++i)
        QCOMPARE(errorOf(h.login(someone(), kPassword, busy)), QStringLiteral("invalid_creds"));
    h.now += 20;
    Reply reply = h.login(someone(), kPassword, busy);
    QCOMPARE(errorOf(reply), QStringLiteral("rate_limit"));
    QCOMPARE(reply.status, 429);
    QCOMPARE(reply.retryAfterSeconds, 40);
    // Malformed requests count as well.
    QCOMPARE(errorOf(h.call({{"action", "nonsense"}}, busy)), QStringLiteral("rate_limit"));
    // Other addresses are not affected; the next window starts afresh.
    QCOMPARE(errorOf(h.login(someone(), kPassword, "203.0.113.51")),
             QStringLiteral("invalid_creds"));
    h.now += 40;
    QCOMPARE(errorOf(h.login(someone(), kPassword, busy)), QStringLiteral("invalid_creds"));

    // Mail-sending actions share a tighter hourly limit, the same for known and unknown
    // addresses.
    h.account(kEmail, kPassword);
    QVERIFY(succeeded(
        h.call({{"action", "reset_request"}, {"email", "nobody@example.org"}, {"password", ""}})));
    QVERIFY(succeeded(h.call({{"action", "reset_request"}, {"email", kEmail}, {"password", ""}})));
    reply = h.call({{"action", "reset_request"}, {"email", kEmail}, {"password", ""}});
    QCOMPARE(errorOf(reply), QStringLiteral("rate_limit"));
    QVERIFY(reply.retryAfterSeconds > 0 && reply.retryAfterSeconds <= 3600);
    QCOMPARE(errorOf(h.call(
                 {{"action", "register"}, {"email", "eve@example.org"}, {"password", kPassword}})),
             QStringLiteral("rate_limit"));
    QVERIFY(succeeded(h.login(kEmail, kPassword))); // other actions go on
}

// Sign-ups refused for their input send no mail and leave the hourly mail allowance alone, so
// the user's reset request still goes through.
void TstServerRules::mailAllowanceOnlyForMails() {
    QFETCH(QString, backend);
    AccountSettings settings = testSettings();
    settings.mailRequestsPerHour = 2;
    Harness h(backend, settings);
    const auto reg = [&](const std::string& email, const std::string& password) {
        return errorOf(h.call({{"action", "register"}, {"email", email}, {"password", password}}));
    };
    // The one sign-up that mails: the account the user then forgets the password of.
    QCOMPARE(reg(kEmail, kPassword), QStringLiteral("<none>"));
    QVERIFY(h.service->verifyEmail(synctest::tokenIn(h.mail(1)), {"192.0.2.1", "", h.now}) ==
            VerifyOutcome::Verified);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(reg(kEmail, "short"), QStringLiteral("pass_too_short"));
        QCOMPARE(reg("not an address", kPassword), QStringLiteral("invalid_email"));
        QCOMPARE(reg(kEmail, kPassword), QStringLiteral("email_exists"));
        QCOMPARE(errorOf(h.call({{"action", "reset_request"},
                                 {"email", std::string(300, 'a') + "@example.org"},
                                 {"password", ""}})),
                 QStringLiteral("invalid_email"));
    }
    const Reply reset = h.call({{"action", "reset_request"}, {"email", kEmail}, {"password", ""}});
    QVERIFY2(succeeded(reset), reset.text().c_str());
    QCOMPARE(synctest::tokenIn(h.mail(2)).size(), std::size_t(32));
    // The allowance itself still holds.
    QCOMPARE(errorOf(h.call({{"action", "reset_request"}, {"email", kEmail}, {"password", ""}})),
             QStringLiteral("rate_limit"));
    QCOMPARE(h.box->mails().size(), std::size_t(2));
}

// Addresses longer than any deliverable one (254 bytes) are refused before they reach the
// store: no failure row, no lock, no database error. 254 bytes still count as an address.
void TstServerRules::longAddressesStoreNothing_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("error");
    for (const char* backend : synctest::kBackends) {
        QTest::addRow("%s: 254 bytes", backend) << QString(backend) << 254 << "account_locked";
        QTest::addRow("%s: 255 bytes", backend) << QString(backend) << 255 << "invalid_email";
        QTest::addRow("%s: 3.9 MB", backend) << QString(backend) << 3'900'000 << "invalid_email";
    }
}

void TstServerRules::longAddressesStoreNothing() {
    QFETCH(QString, backend);
    QFETCH(int, length);
    QFETCH(QString, error);
    Harness h(backend);
    // A local part of 64 bytes (the most an address may have), the rest domain.
    const std::string email =
        std::string(64, 'a') + "@" + std::string(std::size_t(length) - 64 - 5, 'b') + ".org";
    QCOMPARE(email.size(), std::size_t(length));
    Reply reply;
    for (int i = 0; i < 5; ++i)
        reply = h.login(email, "guess");
    QCOMPARE(errorOf(reply), error);
    QCOMPARE(h.store->counts(h.now).lockedAddresses, error == "account_locked" ? 1 : 0);
    if (length <= 254)
        return;
    QCOMPARE(reply.status, 400);
    for (const char* action : {"register", "reset_request", "fetch", "sync"})
        QCOMPARE(errorOf(h.call({{"action", action},
                                 {"email", email},
                                 {"password", kPassword},
                                 {"vault", kVault},
                                 {"iv", kIv}})),
                 QStringLiteral("invalid_email"));
    QCOMPARE(h.store->counts(h.now).accounts, 0);
}

void TstServerRules::passwordReset() {
    QFETCH(QString, backend);
    Harness h(backend);
    h.account(kEmail, kPassword);
    QVERIFY(succeeded(h.call({{"action", "sync"},
                              {"email", kEmail},
                              {"password", kPassword},
                              {"vault", kVault},
                              {"iv", kIv}})));
    const auto request = [&](const std::string& email) {
        return h.call({{"action", "reset_request"}, {"email", email}, {"password", ""}});
    };
    const auto reset = [&](const std::string& email, const std::string& password,
                           const std::string& token) {
        return h.call({{"action", "reset_password"},
                       {"email", email},
                       {"password", password},
                       {"token", token}});
    };

    // The same reply whether or not the address has an account; a mail only for the account.
    const Reply unknown = request("nobody@example.org");
    const Reply known = request(kEmail);
    QCOMPARE(unknown.text(), known.text());
    QCOMPARE(unknown.status, known.status);
    const Mail mail = h.mail(2); // 1 was the verification
    QCOMPARE(mail.to, kEmail);
    const std::string token = synctest::tokenIn(mail);
    QCOMPARE(token.size(), std::size_t(32)); // 160 bits in Base32

    QCOMPARE(errorOf(reset(kEmail, "short", token)), QStringLiteral("pass_too_short"));
    QCOMPARE(errorOf(reset(kEmail, "new password 1", "WRONG" + token.substr(5))),
             QStringLiteral("invalid_token"));
    QCOMPARE(errorOf(reset("nobody@example.org", "new password 1", token)),
             QStringLiteral("invalid_token"));
    QCOMPARE(errorOf(reset(kEmail, "new password 1", "")), QStringLiteral("invalid_token"));

    // Typed in lower case with spaces around: still the token. The cloud vault goes with the
    // old password.
    QString lower = QString::fromStdString(token).toLower();
    Reply reply = reset(kEmail, "new password 1", "  " + lower.toStdString() + "\t");
    QVERIFY2(succeeded(reply), reply.text().c_str());
    QCOMPARE(member(reply, "msg"), QString::fromStdString("reset_success"));
    QCOMPARE(errorOf(h.login(kEmail, kPassword)), QStringLiteral("invalid_creds"));
    reply = h.call({{"action", "fetch"}, {"email", kEmail}, {"password", "new password 1"}});
    QCOMPARE(member(reply, "vault"), QStringLiteral("<null>"));

    // Single use.
    QCOMPARE(errorOf(reset(kEmail, "new password 2", token)), QStringLiteral("invalid_token"));

    // Only the newest token counts, and only for 60 minutes.
    QVERIFY(succeeded(request(kEmail)));
    QVERIFY(succeeded(request(kEmail)));
    const std::string older = synctest::tokenIn(h.mail(3));
    const std::string newer = synctest::tokenIn(h.mail(4));
    QCOMPARE(errorOf(reset(kEmail, "new password 3", older)), QStringLiteral("invalid_token"));
    h.now += 60 * 60;
    QCOMPARE(errorOf(reset(kEmail, "new password 3", newer)), QStringLiteral("invalid_token"));
    QVERIFY(succeeded(h.login(kEmail, "new password 1")));
}

void TstServerRules::resetTokenDiesAtPasswordChange() {
    QFETCH(QString, backend);
    Harness h(backend);
    h.account(kEmail, kPassword);
    QVERIFY(succeeded(h.call({{"action", "reset_request"}, {"email", kEmail}, {"password", ""}})));
    const std::string token = synctest::tokenIn(h.mail(2));
    QVERIFY(succeeded(h.call({{"action", "change_password"},
                              {"email", kEmail},
                              {"password", kPassword},
                              {"new_password", "changed password"}})));
    QCOMPARE(errorOf(h.call({{"action", "reset_password"},
                             {"email", kEmail},
                             {"password", "taken over"},
                             {"token", token}})),
             QStringLiteral("invalid_token"));
    QVERIFY(succeeded(h.login(kEmail, "changed password")));
}

void TstServerRules::verificationLink() {
    QFETCH(QString, backend);
    Harness h(backend);
    QVERIFY(
        succeeded(h.call({{"action", "register"}, {"email", kEmail}, {"password", kPassword}})));
    const std::string token = synctest::tokenIn(h.mail(1));
    const ClientContext client{"192.0.2.1", "", h.now};
    QCOMPARE(h.service->verifyEmail("", client), VerifyOutcome::Invalid);
    QCOMPARE(h.service->verifyEmail(token.substr(1), client), VerifyOutcome::Invalid);
    // Valid for 24 hours.
    QCOMPARE(h.service->verifyEmail(token, {"192.0.2.1", "", h.now + 24 * 3600}),
             VerifyOutcome::Invalid);
    QCOMPARE(h.service->verifyEmail(token, {"192.0.2.1", "", h.now + 24 * 3600 - 1}),
             VerifyOutcome::Verified);
    QCOMPARE(h.service->verifyEmail(token, client), VerifyOutcome::Invalid); // used
    QVERIFY(succeeded(h.login(kEmail, kPassword)));
}

void TstServerRules::changeAndDelete() {
    QFETCH(QString, backend);
    Harness h(backend);
    h.account(kEmail, kPassword);
    const auto change = [&](const std::string& current, const std::string& next) {
        return h.call({{"action", "change_password"},
                       {"email", kEmail},
                       {"password", current},
                       {"new_password", next}});
    };
    QCOMPARE(errorOf(change(kPassword, "1234567")), QStringLiteral("pass_too_short"));
    QVERIFY(succeeded(change(kPassword, "          "))); // ten spaces are ten characters
    QCOMPARE(errorOf(h.login(kEmail, kPassword)), QStringLiteral("invalid_creds"));
    QVERIFY(succeeded(h.login(kEmail, "          ")));

    QVERIFY(succeeded(h.call({{"action", "sync"},
                              {"email", kEmail},
                              {"password", "          "},
                              {"vault", kVault},
                              {"iv", kIv}})));
    QVERIFY(succeeded(
        h.call({{"action", "delete_account"}, {"email", kEmail}, {"password", "          "}})));
    QCOMPARE(errorOf(h.login(kEmail, "          ")), QStringLiteral("invalid_creds"));
    QCOMPARE(h.store->counts(h.now).accounts, 0);
    // The address is free again.
    h.account(kEmail, kPassword);
    const Reply reply = h.call({{"action", "fetch"}, {"email", kEmail}, {"password", kPassword}});
    QCOMPARE(member(reply, "vault"), QStringLiteral("<null>"));
}

void TstServerRules::malformedForms_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    const QByteArray login = "&email=ada%40example.org&password=x";
    QTest::newRow("empty body") << QByteArray() << "invalid_request";
    QTest::newRow("no action") << QByteArray("email=a%40b.c&password=x") << "invalid_request";
    QTest::newRow("unknown action") << QByteArray("action=drop") + login << "unknown_action";
    QTest::newRow("action in upper case") << QByteArray("action=LOGIN") + login << "unknown_action";
    QTest::newRow("missing password")
        << QByteArray("action=login&email=a%40b.c") << "invalid_request";
    QTest::newRow("missing vault") << QByteArray("action=sync") + login + "&iv=AAAA"
                                   << "invalid_request";
    QTest::newRow("missing token")
        << QByteArray("action=reset_password") + login << "invalid_request";
    QTest::newRow("repeated action")
        << QByteArray("action=login&action=fetch") + login << "invalid_request";
    QTest::newRow("repeated password") << QByteArray("action=login") + login + "&password=y"
                                       << "invalid_request";
    QTest::newRow("invalid UTF-8")
        << QByteArray("action=login&email=a%FF%40b.c&password=x") << "invalid_request";
    QTest::newRow("overlong UTF-8")
        << QByteArray("action=login&email=a%C0%AF&password=x") << "invalid_request";
    QTest::newRow("raw invalid UTF-8")
        << QByteArray("action=login&email=a\xfe&password=x") << "invalid_request";
    QTest::newRow("NUL") << QByteArray("action=login&email=a%00b&password=x") << "invalid_request";
    QTest::newRow("broken escape")
        << QByteArray("action=login&email=a%4&password=x") << "invalid_request";
    QTest::newRow("escape at end")
        << QByteArray("action=login&email=a&password=%") << "invalid_request";
    const QByteArray sync = QByteArray("action=sync") + login + "&vault=AAAA&iv=AAAA";
    for (const char* version : {"", "x", "-1", "+1", " 1", "1.0", "0x10", "1234567890123456789"})
        QTest::newRow(qPrintable(QStringLiteral("base_version '%1'").arg(version)))
            << sync + "&base_version=" + version << "invalid_request";
    QTest::newRow("repeated base_version") << sync + "&base_version=1&base_version=1"
                                           << "invalid_request";
}

void TstServerRules::malformedForms() {
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    Harness h(QStringLiteral("sqlite"));
    const Reply reply = h.service->handle(body.toStdString(), {"192.0.2.1", "", h.now});
    QCOMPARE(errorOf(reply), error);
    QCOMPARE(reply.status, 400);
    QCOMPARE(member(reply, "success"), QStringLiteral("false"));
}

// Every field carries text that would break SQL built by pasting: it is stored and compared
// as plain text, and nothing else changes.
void TstServerRules::sqlMetacharacters_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("text");
    const char* texts[] = {"'; DROP TABLE accounts; --", "\" OR \"1\"=\"1", "x' OR '1'='1",
                           "$1 $2 ?1 %_ \\' \\\\", "Robert'); DELETE FROM tokens;--"};
    int i = 0;
    for (const char* backend : synctest::kBackends)
        for (const char* text : texts)
            QTest::addRow("%s/%d", backend, i++) << QString(backend) << QString(text);
}

void TstServerRules::sqlMetacharacters() {
    QFETCH(QString, backend);
    QFETCH(QString, text);
    Harness h(backend);
    h.account(kEmail, kPassword);
    const std::string t = text.toStdString();
    // As address (refused as one, or registered as given), password, token and new password.
    const Reply odd =
        h.call({{"action", "register"}, {"email", t + "@example.org"}, {"password", t + t}});
    QVERIFY(odd.status == 200 || errorOf(odd) == QLatin1String("invalid_email"));
    QCOMPARE(errorOf(h.login(kEmail, t)), QStringLiteral("invalid_creds"));
    QCOMPARE(errorOf(h.login(t, kPassword)), QStringLiteral("invalid_creds"));
    QCOMPARE(errorOf(h.call({{"action", "reset_password"},
                             {"email", kEmail},
                             {"password", kPassword},
                             {"token", t}})),
             QStringLiteral("invalid_token"));
    QVERIFY(succeeded(h.call({{"action", "change_password"},
                              {"email", kEmail},
                              {"password", kPassword},
                              {"new_password", t + t}})));
    QVERIFY(succeeded(h.login(kEmail, t + t)));
    QCOMPARE(h.store->counts(h.now).accounts, odd.status == 200 ? 2 : 1);
}

// A device's repeat requests skip Argon2 after one passed check; anything else (a wrong
// password, a locked client, a changed, reset or deleted account, an expired entry) is checked
// or refused exactly as without the cache.
void TstServerRules::credentialCache_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("expected");  // the error of the fetch afterwards, "" = success
    QTest::addColumn<int>("verifications"); // Argon2 checks of that fetch
    for (const char* backend : synctest::kBackends) {
        const auto row = [&](const char* then, const char* expected, int verifications) {
            QTest::addRow("%s: %s", backend, then)
                << QString(backend) << QString(then) << QString(expected) << verifications;
        };
        row("nothing", "", 0);
        row("wrong password", "invalid_creds", 1);
        row("client locked", "account_locked", 0);
        row("password changed", "invalid_creds", 1);
        row("changed by another instance", "invalid_creds", 1);
        row("password reset", "invalid_creds", 1);
        row("account deleted", "invalid_creds", 1);
        row("deleted by the admin command", "invalid_creds", 1);
        row("entry expired", "", 1);
        row("cache off", "", 1);
    }
}

void TstServerRules::credentialCache() {
    QFETCH(QString, backend);
    QFETCH(QString, then);
    QFETCH(QString, expected);
    QFETCH(int, verifications);
    AccountSettings settings = testSettings();
    if (then == "cache off")
        settings.credentialCacheSeconds = 0;
    Harness h(backend, settings);
    h.account(kEmail, kPassword);
    const Fields fetch{{"action", "fetch"}, {"email", kEmail}, {"password", kPassword}};
    QVERIFY(succeeded(h.call(fetch))); // checked once
    const auto hitsBefore = h.service->cacheHits();
    QVERIFY(succeeded(h.call(fetch)));
    QCOMPARE(h.service->cacheHits() - hitsBefore, then == "cache off" ? 0u : 1u);

    std::string password = kPassword;
    if (then == "wrong password") {
        password = "not the password";
    } else if (then == "client locked") {
        for (int i = 0; i < 5; ++i)
            h.login(kEmail, "guess");
    } else if (then == "password changed") {
        QVERIFY(succeeded(h.call({{"action", "change_password"},
                                  {"email", kEmail},
                                  {"password", kPassword},
                                  {"new_password", "a new password"}})));
    } else if (then == "changed by another instance") {
        AccountService other(*h.store, h.queue, h.hasher, testSettings());
        QVERIFY(succeeded(other.handle(synctest::encodeForm({{"action", "change_password"},
                                                             {"email", kEmail},
                                                             {"password", kPassword},
                                                             {"new_password", "a new password"}}),
                                       {"192.0.2.1", "", h.now})));
    } else if (then == "password reset") {
        QVERIFY(
            succeeded(h.call({{"action", "reset_request"}, {"email", kEmail}, {"password", ""}})));
        QVERIFY(succeeded(h.call({{"action", "reset_password"},
                                  {"email", kEmail},
                                  {"password", "a new password"},
                                  {"token", synctest::tokenIn(h.mail(2))}})));
    } else if (then == "account deleted") {
        QVERIFY(succeeded(
            h.call({{"action", "delete_account"}, {"email", kEmail}, {"password", kPassword}})));
    } else if (then == "deleted by the admin command") {
        QVERIFY(h.store->deleteAccountByKey(kEmail)); // another process: this cache is unaware
    } else if (then == "entry expired") {
        h.now += 10 * 60;
    }
    const auto before = h.hasher.verifications();
    const Reply reply = h.call({{"action", "fetch"}, {"email", kEmail}, {"password", password}});
    QCOMPARE(errorOf(reply), expected.isEmpty() ? QStringLiteral("<none>") : expected);
    QCOMPARE(int(h.hasher.verifications() - before), verifications);
}

// The cache holds at most its capacity; the entry that expires first makes room.
void TstServerRules::credentialCacheIsBounded() {
    AccountSettings settings = testSettings();
    settings.credentialCacheEntries = 2;
    Harness h(QStringLiteral("sqlite"), settings);
    const std::vector<std::string> emails{"a@example.org", "b@example.org", "c@example.org"};
    for (const auto& email : emails) {
        h.account(email, kPassword);
        h.now += 1;
        QVERIFY(succeeded(h.login(email, kPassword)));
    }
    const auto checks = [&](const std::string& email) {
        const auto before = h.hasher.verifications();
        h.login(email, kPassword);
        return int(h.hasher.verifications() - before);
    };
    QCOMPARE(checks("c@example.org"), 0);
    QCOMPARE(checks("b@example.org"), 0);
    QCOMPARE(checks("a@example.org"), 1); // made room for c
}

// Hashes made with older parameters are upgraded at the next successful sign-in.
void TstServerRules::rehashWithNewParameters() {
    QFETCH(QString, backend);
    Harness h(backend);
    h.account(kEmail, kPassword);
    const PasswordHasher stronger(Argon2Params{2, 128, 1});
    AccountService upgraded(*h.store, h.queue, stronger, testSettings());
    QVERIFY(h.store->findAccount(kEmail)->passwordHash.starts_with("$argon2id$v=19$m=64,t=1,p=1$"));
    QVERIFY(succeeded(upgraded.handle(
        synctest::encodeForm({{"action", "login"}, {"email", kEmail}, {"password", kPassword}}),
        {"192.0.2.1", "", h.now})));
    QVERIFY(
        h.store->findAccount(kEmail)->passwordHash.starts_with("$argon2id$v=19$m=128,t=2,p=1$"));
    QVERIFY(succeeded(h.login(kEmail, kPassword))); // the old service still reads it
}

QTEST_APPLESS_MAIN(TstServerRules)
#include "tst_server_rules.moc"
