#pragma once

// The account rules' test harness: one AccountService on a fresh store of either kind, a mail
// box, and a clock the test moves by hand; and readers of its replies.
#include "server/accounts/account_service.h"
#include "server_test_support.h"

#include <QString>
#include <QTest>

namespace synctest {

using namespace kestrim::sync;

constexpr std::int64_t kStart = 1'800'000'000;
inline const std::string kEmail = "ada@example.org";
inline const std::string kPassword = " correct horse & battery = staple ";
inline const std::string kVault = "q83vEjRWeJA=";
inline const std::string kIv = "AAECAwQFBgcICQoLDA0ODw==";

inline AccountSettings testSettings() {
    AccountSettings settings;
    settings.maxVaultBytes = 64;
    settings.requestsPerMinute = 1000;
    settings.mailRequestsPerHour = 1000;
    settings.publicUrl = "https://sync.example.org";
    settings.kdf = {256, 1, 1}; // the cost handed out to end-to-end accounts, small for tests
    return settings;
}

// One service on a fresh store with a mail box, at a clock the test moves by hand.
struct Harness {
    QTemporaryDir dir;
    std::unique_ptr<Store> store;
    std::shared_ptr<synctest::MailBox> box = std::make_shared<synctest::MailBox>();
    MailQueue queue{std::make_unique<synctest::RecordingMailer>(box)};
    PasswordHasher hasher{Argon2Params{1, 64, 1}};
    std::unique_ptr<AccountService> service;
    std::int64_t now = kStart;

    explicit Harness(const QString& backend, AccountSettings settings = testSettings())
        : store(synctest::freshStore(backend, dir))
        , service(std::make_unique<AccountService>(*store, queue, hasher, std::move(settings))) {}

    Reply call(const Fields& fields, const std::string& client = "192.0.2.1") {
        return service->handle(synctest::encodeForm(fields), {client, "", now});
    }
    Reply login(const std::string& email, const std::string& password,
                const std::string& client = "192.0.2.1") {
        return call({{"action", "login"}, {"email", email}, {"password", password}}, client);
    }
    // The n-th mail (1-based), once it has been sent.
    Mail mail(std::size_t n) {
        if (!box->waitFor(n))
            qFatal("mail %zu never arrived", n);
        return box->mails().at(n - 1);
    }
    // A registered account, verified through its link unless told otherwise.
    void account(const std::string& email, const std::string& password, bool verify = true) {
        const auto before = box->mails().size();
        const Reply reply =
            call({{"action", "register"}, {"email", email}, {"password", password}});
        if (reply.body.value("success", false) != true)
            qFatal("register failed: %s", reply.text().c_str());
        const std::string token = synctest::tokenIn(mail(before + 1));
        if (verify &&
            service->verifyEmail(token, {"192.0.2.1", "", now}) != VerifyOutcome::Verified)
            qFatal("verification failed");
    }
};

inline QString errorOf(const Reply& reply) {
    return QString::fromStdString(reply.body.value("error", std::string("<none>")));
}

// A reply member as text: a string as it is, "<null>", "<absent>", or other JSON as JSON.
inline QString member(const Reply& reply, const char* key) {
    const auto found = reply.body.find(key);
    if (found == reply.body.end())
        return QStringLiteral("<absent>");
    if (found->is_null())
        return QStringLiteral("<null>");
    if (found->is_string())
        return QString::fromStdString(found->get<std::string>());
    return QString::fromStdString(found->dump());
}

inline bool succeeded(const Reply& reply) {
    const auto found = reply.body.find("success");
    return found != reply.body.end() && found->is_boolean() && found->get<bool>() &&
           !reply.body.contains("error");
}

// A `backend` column with a row per store kind, for the _data() of tests that take no other.
inline void backendRows() {
    QTest::addColumn<QString>("backend");
    for (const char* backend : kBackends)
        QTest::newRow(backend) << QString(backend);
}

} // namespace synctest
