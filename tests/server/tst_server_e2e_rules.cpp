// The end-to-end protocol's rules in kestrim-sync, each run against SQLite and PostgreSQL: an
// account's whole life with a proof instead of the password, the prelogin answer that looks the
// same for every address, the move of an old-protocol account and the refusal of old requests
// afterwards, resets, lockout of proof guesses, and requests of the wrong form.
#include "rules_harness.h"
#include "server/common/crypto.h"

#include <QTest>

using namespace synctest;
namespace e2e = kestrim::e2e;

namespace {

// What an app derives from a password and sends: credentials around a vault key.
struct Sent {
    std::string salt; // Base64
    e2e::KdfParams kdf;
    std::string proof; // hex
    std::string wrappedKey;
    e2e::Key wrapKey{};

    Fields fields(const std::string& prefix = "") const {
        return {{prefix + "salt", salt},
                {prefix + "kdf_memory_kib", std::to_string(kdf.memoryKib)},
                {prefix + "kdf_iterations", std::to_string(kdf.iterations)},
                {prefix + "kdf_parallelism", std::to_string(kdf.parallelism)},
                {prefix + "proof", proof},
                {prefix + "wrapped_key", wrappedKey}};
    }
};

std::string text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Sent credentials(const std::string& password, const e2e::Key& vaultKey,
                 const e2e::KdfParams& kdf = testSettings().kdf) {
    const auto salt = e2e::newSalt();
    const auto keys = e2e::deriveKeys(password, salt, kdf);
    return {base64(text(salt)), kdf, e2e::toHex(keys.proof),
            base64(text(e2e::wrapVaultKey(keys.wrapKey, vaultKey))), keys.wrapKey};
}

Fields with(Fields fields, const Fields& more) {
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
}

// A proof of the right form that belongs to nobody.
const std::string kWrongProof(64, 'a');

} // namespace

class TstServerE2eRules : public QObject {
    Q_OBJECT

private slots:
    void accountLife_data() { backendRows(); }
    void accountLife();
    void preloginLooksTheSame_data() { backendRows(); }
    void preloginLooksTheSame();
    void upgradeFromTheOldProtocol_data() { backendRows(); }
    void upgradeFromTheOldProtocol();
    void resetMakesAnAccountEndToEnd_data() { backendRows(); }
    void resetMakesAnAccountEndToEnd();
    void proofGuessesLock_data() { backendRows(); }
    void proofGuessesLock();
    void malformedRequests_data();
    void malformedRequests();

private:
    // A verified end-to-end account made as the app makes it.
    static Sent registered(Harness& h, const std::string& email, const std::string& password,
                           const e2e::Key& vaultKey) {
        const auto before = h.box->mails().size();
        const Sent sent = credentials(password, vaultKey);
        const Reply reply =
            h.call(with({{"action", "register_v2"}, {"email", email}}, sent.fields()));
        if (!succeeded(reply) || member(reply, "msg") != QLatin1String("reg_success"))
            qFatal("register_v2 failed: %s", reply.text().c_str());
        const std::string token = tokenIn(h.mail(before + 1));
        if (h.service->verifyEmail(token, {"192.0.2.1", "", h.now}) != VerifyOutcome::Verified)
            qFatal("verification failed");
        return sent;
    }
};

// Sign-up, sign-in, sync with and without a stale base, fetch, password change (the old proof
// stops working, the vault stays), deletion.
void TstServerE2eRules::accountLife() {
    QFETCH(QString, backend);
    Harness h(backend);
    const auto standIn = h.call({{"action", "prelogin"}, {"email", kEmail}});
    const e2e::Key vaultKey = e2e::newVaultKey();
    const Sent sent = registered(h, kEmail, kPassword, vaultKey);

    const auto prelogin = h.call({{"action", "prelogin"}, {"email", kEmail}});
    QCOMPARE(member(prelogin, "salt"), QString::fromStdString(sent.salt));
    QCOMPARE(member(prelogin, "kdf"),
             QStringLiteral(R"({"iterations":1,"memory_kib":256,"parallelism":1})"));

    const auto login = [&](const std::string& proof) {
        return h.call({{"action", "login_v2"}, {"email", kEmail}, {"proof", proof}});
    };
    QCOMPARE(errorOf(login(kWrongProof)), QStringLiteral("invalid_creds"));
    // What the service stores of the proof is no proof.
    const std::string stored = h.store->findAccount(kEmail)->keys->proofHash;
    QCOMPARE(errorOf(login(stored)), QStringLiteral("invalid_creds"));
    const Reply signedIn = login(sent.proof);
    QVERIFY2(succeeded(signedIn), signedIn.text().c_str());
    QCOMPARE(member(signedIn, "wrapped_key"), QString::fromStdString(sent.wrappedKey));
    QCOMPARE(member(signedIn, "recommended_kdf"), member(signedIn, "kdf"));
    // The password itself is nothing to this account, in either protocol.
    QCOMPARE(errorOf(h.login(kEmail, kPassword)), QStringLiteral("account_upgraded"));

    const Fields session{{"email", kEmail}, {"proof", sent.proof}};
    const auto sync = [&](const Fields& fields, const std::string& base) {
        return h.call(with(with({{"action", "sync_v2"}}, fields),
                           {{"vault", kVault}, {"iv", kIv}, {"base_version", base}}));
    };
    QCOMPARE(member(sync(session, "0"), "version"), QStringLiteral("1"));
    const Reply stale = sync(session, "0");
    QCOMPARE(errorOf(stale), QStringLiteral("vault_conflict"));
    QCOMPARE(member(stale, "version"), QStringLiteral("1"));
    QCOMPARE(errorOf(sync({{"email", kEmail}, {"proof", kWrongProof}}, "1")),
             QStringLiteral("invalid_creds"));

    const auto fetch = [&](const Fields& fields) {
        return h.call(with({{"action", "fetch_v2"}}, fields));
    };
    const Reply fetched = fetch(session);
    QCOMPARE(member(fetched, "vault"), QString::fromStdString(kVault));
    QCOMPARE(member(fetched, "iv"), QString::fromStdString(kIv));
    QCOMPARE(member(fetched, "version"), QStringLiteral("1"));
    QCOMPARE(member(fetched, "wrapped_key"), QString::fromStdString(sent.wrappedKey));

    // The change re-wraps the same vault key under the new password.
    const Sent next = credentials("another password", vaultKey);
    QCOMPARE(errorOf(h.call(
                 with({{"action", "change_password_v2"}, {"email", kEmail}, {"proof", kWrongProof}},
                      next.fields("new_")))),
             QStringLiteral("invalid_creds"));
    QVERIFY(succeeded(
        h.call(with({{"action", "change_password_v2"}, {"email", kEmail}, {"proof", sent.proof}},
                    next.fields("new_")))));
    QCOMPARE(errorOf(login(sent.proof)), QStringLiteral("invalid_creds"));
    QCOMPARE(errorOf(fetch(session)), QStringLiteral("invalid_creds"));
    QCOMPARE(member(login(next.proof), "wrapped_key"), QString::fromStdString(next.wrappedKey));
    QCOMPARE(member(fetch({{"email", kEmail}, {"proof", next.proof}}), "vault"),
             QString::fromStdString(kVault));

    QVERIFY(succeeded(
        h.call({{"action", "delete_account_v2"}, {"email", kEmail}, {"proof", next.proof}})));
    QVERIFY(!h.store->findAccount(kEmail));
    QCOMPARE(errorOf(login(next.proof)), QStringLiteral("invalid_creds"));
    // Gone again: the same stand-in answer as before the account existed.
    QCOMPARE(h.call({{"action", "prelogin"}, {"email", kEmail}}).text(), standIn.text());
}

// Whoever asks for an address learns nothing of whether it has an end-to-end account: the
// answer has the same members and form either way, and an address without one always gets the
// same made-up salt (also from another instance on the same database), as a real account would.
void TstServerE2eRules::preloginLooksTheSame() {
    QFETCH(QString, backend);
    Harness h(backend);
    const auto prelogin = [&](const std::string& email) {
        return h.call({{"action", "prelogin"}, {"email", email}});
    };
    const Reply unknown = prelogin("bob@example.org");
    QVERIFY(succeeded(unknown));
    QCOMPARE(member(unknown, "version"), QStringLiteral("2"));
    QCOMPARE(member(unknown, "salt").size(), 24); // 16 bytes
    QCOMPARE(member(unknown, "kdf"),
             QStringLiteral(R"({"iterations":1,"memory_kib":256,"parallelism":1})"));
    QCOMPARE(prelogin("bob@example.org").text(), unknown.text());
    QCOMPARE(prelogin("  BOB@Example.org ").text(), unknown.text());
    QVERIFY(prelogin("carol@example.org").text() != unknown.text());
    AccountService second(*h.store, h.queue, h.hasher, testSettings());
    QCOMPARE(second
                 .handle(encodeForm({{"action", "prelogin"}, {"email", "bob@example.org"}}),
                         {"198.51.100.7", "", h.now})
                 .text(),
             unknown.text());

    registered(h, kEmail, kPassword, e2e::newVaultKey());
    const Reply real = prelogin(kEmail);
    std::vector<std::string> realShape;
    std::vector<std::string> unknownShape;
    for (const auto& [key, value] : real.body.items())
        realShape.push_back(key + ":" + value.type_name());
    for (const auto& [key, value] : unknown.body.items())
        unknownShape.push_back(key + ":" + value.type_name());
    QCOMPARE(realShape, unknownShape);
    QCOMPARE(member(real, "kdf"), member(unknown, "kdf"));
    QCOMPARE(real.status, unknown.status);

    // An account of the old protocol says so: its app signs in with the password.
    h.account("carol@example.org", kPassword);
    QCOMPARE(QString::fromStdString(prelogin("carol@example.org").text()),
             QStringLiteral(R"({"success":true,"version":1})"));

    const Reply capabilities = h.call({{"action", "capabilities"}});
    QCOMPARE(member(capabilities, "versions"), QStringLiteral("[1,2]"));
}

// An old-protocol account moves once, with its password, conditionally on the vault it re-sealed;
// afterwards every old-protocol request for it is refused with a code of its own, and the
// service keeps nothing derived from the password but the proof's hash.
void TstServerE2eRules::upgradeFromTheOldProtocol() {
    QFETCH(QString, backend);
    Harness h(backend);
    h.account(kEmail, kPassword);
    QVERIFY(succeeded(h.call({{"action", "sync"},
                              {"email", kEmail},
                              {"password", kPassword},
                              {"vault", kVault},
                              {"iv", kIv}})));
    const e2e::Key vaultKey = e2e::newVaultKey();
    const Sent sent = credentials(kPassword, vaultKey);
    const std::string resealed = "cmVzZWFsZWQ=";
    const auto upgrade = [&](const std::string& password, const std::string& base) {
        return h.call(with(
            with({{"action", "upgrade"}, {"email", kEmail}, {"password", password}}, sent.fields()),
            {{"vault", resealed}, {"iv", kIv}, {"base_version", base}}));
    };
    QCOMPARE(errorOf(upgrade("wrong password", "1")), QStringLiteral("invalid_creds"));
    QCOMPARE(errorOf(upgrade(kPassword, "0")), QStringLiteral("vault_conflict"));
    QVERIFY(!h.store->findAccount(kEmail)->keys); // nothing moved
    QVERIFY(succeeded(h.login(kEmail, kPassword)));

    const Reply moved = upgrade(kPassword, "1");
    QVERIFY2(succeeded(moved), moved.text().c_str());
    QCOMPARE(member(moved, "version"), QStringLiteral("2"));
    const auto account = h.store->findAccount(kEmail);
    QCOMPARE(account->passwordHash, std::string());
    QVERIFY(account->keys);
    QCOMPARE(QString::fromStdString(h.store->loadVault(account->id).vault.value_or("")),
             QString::fromStdString(resealed));

    for (const Fields& old : std::vector<Fields>{
             {{"action", "login"}, {"email", kEmail}, {"password", kPassword}},
             {{"action", "fetch"}, {"email", kEmail}, {"password", kPassword}},
             {{"action", "sync"},
              {"email", kEmail},
              {"password", kPassword},
              {"vault", kVault},
              {"iv", kIv}},
             {{"action", "change_password"},
              {"email", kEmail},
              {"password", kPassword},
              {"new_password", "a new password"}},
             {{"action", "delete_account"}, {"email", kEmail}, {"password", kPassword}},
             {{"action", "login"}, {"email", kEmail}, {"password", "wrong password"}},
         }) {
        const Reply refused = h.call(old);
        QCOMPARE(errorOf(refused), QStringLiteral("account_upgraded"));
        QCOMPARE(refused.status, 403);
    }
    QCOMPARE(errorOf(upgrade(kPassword, "2")), QStringLiteral("account_upgraded"));
    QCOMPARE(QString::fromStdString(h.store->loadVault(account->id).vault.value_or("")),
             QString::fromStdString(resealed));

    const Reply signedIn =
        h.call({{"action", "login_v2"}, {"email", kEmail}, {"proof", sent.proof}});
    QVERIFY(succeeded(signedIn));
    QCOMPARE(member(signedIn, "wrapped_key"), QString::fromStdString(sent.wrappedKey));

    // An old app's reset with a good token is refused and leaves the token for the new app.
    QVERIFY(succeeded(h.call({{"action", "reset_request"}, {"email", kEmail}})));
    const std::string token = tokenIn(h.mail(2));
    QCOMPARE(errorOf(h.call({{"action", "reset_password"},
                             {"email", kEmail},
                             {"password", "a new password"},
                             {"token", token}})),
             QStringLiteral("account_upgraded"));
    const Sent reset = credentials("a new password", e2e::newVaultKey());
    QVERIFY(succeeded(h.call(with(
        {{"action", "reset_password_v2"}, {"email", kEmail}, {"token", token}}, reset.fields()))));
    QVERIFY(!h.store->loadVault(account->id).vault);
}

// A reset by an app that speaks the end-to-end protocol makes an old-protocol account
// end-to-end (its vault is cleared by any reset), with a new vault key.
void TstServerE2eRules::resetMakesAnAccountEndToEnd() {
    QFETCH(QString, backend);
    Harness h(backend);
    h.account(kEmail, kPassword);
    QVERIFY(succeeded(h.call({{"action", "reset_request"}, {"email", kEmail}})));
    const std::string token = tokenIn(h.mail(2));
    const Sent reset = credentials("a new password", e2e::newVaultKey());
    QCOMPARE(errorOf(h.call(with({{"action", "reset_password_v2"},
                                  {"email", kEmail},
                                  {"token", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}},
                                 reset.fields()))),
             QStringLiteral("invalid_token"));
    QVERIFY(succeeded(h.call(with(
        {{"action", "reset_password_v2"}, {"email", kEmail}, {"token", token}}, reset.fields()))));
    QCOMPARE(errorOf(h.login(kEmail, kPassword)), QStringLiteral("account_upgraded"));
    QVERIFY(succeeded(h.call({{"action", "login_v2"}, {"email", kEmail}, {"proof", reset.proof}})));
    QCOMPARE(member(h.call({{"action", "prelogin"}, {"email", kEmail}}), "salt"),
             QString::fromStdString(reset.salt));
}

// Wrong proofs count like wrong passwords: five from one client lock that client out, the right
// proof included, while another client goes on. Unknown addresses count the same way.
void TstServerE2eRules::proofGuessesLock() {
    QFETCH(QString, backend);
    Harness h(backend);
    const Sent sent = registered(h, kEmail, kPassword, e2e::newVaultKey());
    const auto login = [&](const std::string& email, const std::string& proof,
                           const std::string& client) {
        return h.call({{"action", "login_v2"}, {"email", email}, {"proof", proof}}, client);
    };
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(errorOf(login(kEmail, kWrongProof, "192.0.2.9")), QStringLiteral("invalid_creds"));
    QCOMPARE(errorOf(login(kEmail, kWrongProof, "192.0.2.9")), QStringLiteral("account_locked"));
    QCOMPARE(errorOf(login(kEmail, sent.proof, "192.0.2.9")), QStringLiteral("account_locked"));
    QVERIFY(succeeded(login(kEmail, sent.proof, "192.0.2.10")));
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(errorOf(login("nobody@example.org", kWrongProof, "192.0.2.9")),
                 QStringLiteral("invalid_creds"));
    QCOMPARE(errorOf(login("nobody@example.org", kWrongProof, "192.0.2.9")),
             QStringLiteral("account_locked"));
}

// Requests whose end-to-end fields have the wrong form are refused before anything is looked
// up or stored.
void TstServerE2eRules::malformedRequests_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("field"); // replaced, or removed when the value is null
    QTest::addColumn<QString>("value");
    const auto row = [](const char* name, const char* action, const char* field,
                        const QString& value) {
        QTest::newRow(name) << QString(action) << QString(field) << value;
    };
    row("proof one digit short", "register_v2", "proof", QString(63, 'a'));
    row("proof not hex", "register_v2", "proof", QString(64, 'g'));
    row("salt of 15 bytes", "register_v2", "salt", QStringLiteral("AAAAAAAAAAAAAAAAAAAA"));
    row("salt of 17 bytes", "register_v2", "salt", QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAA="));
    row("salt not Base64", "register_v2", "salt", QStringLiteral("AAAAAAAAAAAAAAAAAAAAA*=="));
    row("wrapped key of 57 bytes", "register_v2", "wrapped_key", QString(76, 'A'));
    row("no passes", "register_v2", "kdf_iterations", QStringLiteral("0"));
    row("memory not a number", "register_v2", "kdf_memory_kib", QStringLiteral("25x"));
    row("memory with a sign", "register_v2", "kdf_memory_kib", QStringLiteral("+256"));
    row("memory over 32 bits", "register_v2", "kdf_memory_kib", QStringLiteral("4294967552"));
    row("too many lanes", "register_v2", "kdf_parallelism", QStringLiteral("65"));
    row("wrapped key missing", "register_v2", "wrapped_key", QString());
    row("change without a new salt", "change_password_v2", "new_salt", QString());
    row("login without a proof", "login_v2", "proof", QString());
    row("upgrade with vault but no iv", "upgrade", "iv", QString());
}

void TstServerE2eRules::malformedRequests() {
    QFETCH(QString, action);
    QFETCH(QString, field);
    QFETCH(QString, value);
    Harness h(QStringLiteral("sqlite"));
    const Sent sent = credentials(kPassword, e2e::newVaultKey());
    Fields fields{{"action", action.toStdString()}, {"email", kEmail}};
    if (action == QLatin1String("change_password_v2"))
        fields = with(with(fields, {{"proof", sent.proof}}), sent.fields("new_"));
    else if (action == QLatin1String("login_v2"))
        fields = with(fields, {{"proof", sent.proof}});
    else if (action == QLatin1String("upgrade"))
        fields = with(with(with(fields, {{"password", kPassword}}), sent.fields()),
                      {{"vault", kVault}, {"iv", kIv}});
    else
        fields = with(fields, sent.fields());
    std::erase_if(fields, [&](const auto& pair) { return pair.first == field.toStdString(); });
    if (!value.isNull())
        fields.emplace_back(field.toStdString(), value.toStdString());
    const Reply refused = h.call(fields);
    QCOMPARE(errorOf(refused), QStringLiteral("invalid_request"));
    QVERIFY(!h.store->findAccount(kEmail));
    QVERIFY(h.box->mails().empty());
}

QTEST_GUILESS_MAIN(TstServerE2eRules)
#include "tst_server_e2e_rules.moc"
