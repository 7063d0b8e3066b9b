#pragma once

#include "server/protocol/form.h"

// Shared pieces of the sync service's tests: a fresh store of either kind, a mailer that keeps
// what it is given, and a form encoder.
#include "server/mail/mailer.h"
#include "server/store/sql_store.h"

#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace synctest {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The backends every storage-dependent test runs against. PostgreSQL comes from the test
// command (tests/server/with-postgres.sh sets KESTRIM_TEST_PG_URL).
inline const char* const kBackends[] = {"sqlite", "postgresql"};

inline std::string postgresUrl() {
    return qEnvironmentVariable("KESTRIM_TEST_PG_URL").toStdString();
}

// A migrated, empty store. PostgreSQL tables are emptied, SQLite gets a new file in `dir`.
inline std::unique_ptr<kestrim::sync::Store> freshStore(const QString& backend,
                                                        const QTemporaryDir& dir) {
    using namespace kestrim::sync;
    if (backend == QLatin1String("postgresql")) {
        const std::string url = postgresUrl();
        if (url.empty())
            qFatal("KESTRIM_TEST_PG_URL is not set: run this test through ctest "
                   "(tests/server/with-postgres.sh starts a PostgreSQL)");
        auto store = openStore(url, {});
        store->migrate();
        openPostgresConnection(url)->executeScript(
            "TRUNCATE accounts, tokens, lockouts, rate_limits, known_clients, service_secrets "
            "RESTART IDENTITY "
            "CASCADE");
        return store;
    }
    static int counter = 0;
    const std::string path =
        dir.filePath(QStringLiteral("store-%1.db").arg(++counter)).toStdString();
    auto store = openStore("sqlite:" + path, {});
    store->migrate();
    return store;
}

// Keeps every mail; waitFor() blocks until `count` have arrived (the queue sends on its own
// thread) or fails the test after a generous bound.
class MailBox {
public:
    void add(const kestrim::sync::Mail& mail) {
        {
            std::lock_guard lock(m_mutex);
            m_mails.push_back(mail);
        }
        m_changed.notify_all();
    }
    std::vector<kestrim::sync::Mail> mails() {
        std::lock_guard lock(m_mutex);
        return m_mails;
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return m_mails.size() >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<kestrim::sync::Mail> m_mails;
};

class RecordingMailer : public kestrim::sync::Mailer {
public:
    explicit RecordingMailer(std::shared_ptr<MailBox> box)
        : m_box(std::move(box)) {}
    void send(const kestrim::sync::Mail& mail) override { m_box->add(mail); }

private:
    std::shared_ptr<MailBox> m_box;
};

using kestrim::sync::encodeForm;

// The token at the end of a verification link, or on its own line in a reset mail.
inline std::string tokenIn(const kestrim::sync::Mail& mail) {
    const auto link = mail.text.find("token=");
    std::size_t start;
    if (link != std::string::npos) {
        start = link + 6;
    } else {
        const auto indent = mail.text.find("\n    ");
        if (indent == std::string::npos)
            return {};
        start = indent + 5;
    }
    std::size_t end = start;
    while (end < mail.text.size() && std::isalnum(static_cast<unsigned char>(mail.text[end])))
        ++end;
    return mail.text.substr(start, end - start);
}

} // namespace synctest
