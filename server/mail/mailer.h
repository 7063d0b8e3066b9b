#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace kestrim::sync {

struct Mail {
    std::string to;      // one address, checked by the account rules (no line breaks)
    std::string subject; // UTF-8
    std::string text;    // UTF-8 plain text
    std::string kind;    // "verification" or "reset", for the log
};

class MailError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Delivers one mail or throws MailError.
class Mailer {
public:
    virtual ~Mailer() = default;
    virtual void send(const Mail& mail) = 0;
};

enum class SmtpSecurity { StartTls, Tls, None };

struct SmtpSettings {
    std::string host;
    int port = 587;
    SmtpSecurity security = SmtpSecurity::StartTls;
    std::string user;     // empty: no authentication
    std::string password; // never logged
    std::string from;     // sender address
    std::string caFile;   // empty: the system's certificate authorities
    std::string heloDomain = "localhost";
    long timeoutSeconds = 60;
};

// The whole mail on standard output, for a first try without a mail server.
std::unique_ptr<Mailer> makeConsoleMailer(std::string from);
// One RFC 5322 file per mail (<time>-<n>.eml) in `folder`.
std::unique_ptr<Mailer> makeFolderMailer(std::string folder, std::string from);
// SMTP through libcurl: STARTTLS (required, not opportunistic), implicit TLS or plain.
std::unique_ptr<Mailer> makeSmtpMailer(SmtpSettings settings);

// The message as sent: headers (subject RFC 2047-encoded) and a Base64 UTF-8 text body.
std::string composeMessage(const Mail& mail, const std::string& from, std::int64_t now);

// Sends mails on a thread of its own, so that no reply waits for (or reveals by its timing)
// the mail server. A failure is logged and the mail dropped; the user asks again.
class MailQueue {
public:
    explicit MailQueue(std::unique_ptr<Mailer> mailer, std::size_t capacity = 1000);
    ~MailQueue(); // sends what is queued, then stops

    // False (and logged) when the queue is full.
    bool post(Mail mail);
    // Waits until every mail posted so far has been handed to the mailer (tests, shutdown).
    void flush();

    // Counts for monitoring: mails accepted into the queue, and mails that could not be sent
    // (dropped from a full queue, or refused by the mailer).
    std::uint64_t queued() const { return m_queued.load(); }
    std::uint64_t failed() const { return m_failed.load(); }

private:
    void run();

    std::unique_ptr<Mailer> m_mailer;
    std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Mail> m_queue;
    bool m_busy = false;
    bool m_stopping = false;
    std::atomic<std::uint64_t> m_queued{0};
    std::atomic<std::uint64_t> m_failed{0};
    std::thread m_thread;
};

} // namespace kestrim::sync
