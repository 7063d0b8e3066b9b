/*
 * Composes mails, delivers them to standard output or a folder, and queues them for a sending
 * thread. MailQueue::post() adds a mail, run() takes them out in order and calls the Mailer, and
 * flush() waits until none is waiting or being sent. One mutex guards the queue and its two flags,
 * while the counters are atomic and can be read without it.
 */
#include "server/mail/mailer.h"

#include "server/common/crypto.h"
#include "server/common/files.h"
#include "server/common/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace kestrim::sync {

namespace {

constexpr std::string_view kModule = "mail";

bool isAscii(std::string_view text) {
    // The cast matters because char may be signed, and bytes from 0x80 up would then compare as
    // negative.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Plain ASCII passes unchanged; other text becomes one RFC 2047 encoded word. "ä" is the bytes C3
// A4, so it gives "=?UTF-8?B?w6Q=?=".
std::string encodedHeader(const std::string& text) {
    if (isAscii(text))
        return text;
    return "=?UTF-8?B?" + base64(text) + "?=";
}

class ConsoleMailer : public Mailer {
public:
    explicit ConsoleMailer(std::string from)
        : m_from(std::move(from)) {}
    void send(const Mail& mail) override {
        // The mail as the user would read it, not a log line: this mode exists so that the
        // person trying the service can follow the link or copy the token.
        std::string out = "\n----- mail to " + mail.to + " -----\nSubject: " + mail.subject +
                          "\n\n" + mail.text + "\n----- end of mail -----\n\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        // Output to a pipe or file is buffered, so without the flush the mail could show up much
        // later.
        std::fflush(stdout);
    }

private:
    std::string m_from;
};

class FolderMailer : public Mailer {
public:
    FolderMailer(std::string folder, std::string from)
        : m_folder(std::move(folder))
        , m_from(std::move(from)) {
        createPrivateFolder(m_folder); // a failure shows at the first mail
    }
    void send(const Mail& mail) override {
        const auto now = std::time(nullptr);
        // The counter keeps mails of the same second apart.
        const std::string name = std::to_string(now) + "-" + std::to_string(++m_counter) + ".eml";
        const auto path = std::filesystem::path(m_folder) / name;
        // In the same folder as the final name, so the rename stays within one file system.
        const auto partial = std::filesystem::path(m_folder) / ("." + name + ".part");
        {
            // The enclosing block closes the file, and so writes out its buffer, before the
            // rename.
            std::ofstream file(partial, std::ios::binary);
            file << composeMessage(mail, m_from, now);
            if (!file)
                throw MailError("cannot write to the mail folder");
        }
        // Readers see whole files only.
        std::error_code error;
        // The overload with an error code does not throw, so a failure reaches the caller as
        // MailError.
        std::filesystem::rename(partial, path, error);
        if (error)
            throw MailError("cannot write to the mail folder");
    }

private:
    std::string m_folder;
    std::string m_from;
    std::atomic<long> m_counter{0};
};

} // namespace

std::string composeMessage(const Mail& mail, const std::string& from, std::int64_t now) {
    char date[64];
    std::tm utc{};
    const std::time_t seconds = std::time_t(now);
    gmtime_r(&seconds, &utc);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    // The part after "@" serves the Message-ID: "x@host" gives "host". Without an "@" the result
    // is empty and "localhost" takes its place.
    std::string domain =
        from.substr(from.find('@') == std::string::npos ? from.size() : from.find('@') + 1);
    if (domain.empty())
        domain = "localhost";
    std::string body = base64(mail.text);
    std::string wrapped;
    // MIME allows at most 76 characters in a Base64 line; 200 characters become lines of 76, 76
    // and 48.
    for (std::size_t i = 0; i < body.size(); i += 76)
        wrapped += body.substr(i, 76) + "\r\n";
    std::string message;
    message += "Date: " + std::string(date) + "\r\n";
    message += "From: " + from + "\r\n";
    message += "To: " + mail.to + "\r\n";
    message += "Subject: " + encodedHeader(mail.subject) + "\r\n";
    // 15 bytes are 120 bits, which fill exactly 24 Base32 characters with no padding.
    message += "Message-ID: <" + base32(randomBytes(15)) + "@" + domain + ">\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    message += "Content-Transfer-Encoding: base64\r\n";
    message += "\r\n";
    message += wrapped;
    return message;
}

std::unique_ptr<Mailer> makeConsoleMailer(std::string from) {
    return std::make_unique<ConsoleMailer>(std::move(from));
}

std::unique_ptr<Mailer> makeFolderMailer(std::string folder, std::string from) {
    return std::make_unique<FolderMailer>(std::move(folder), std::move(from));
}

// The thread starts here and uses the other members at once, so m_thread must remain the last one
// declared.
MailQueue::MailQueue(std::unique_ptr<Mailer> mailer, std::size_t capacity)
    : m_mailer(std::move(mailer))
    , m_capacity(capacity)
    , m_thread([this] { run(); }) {}

MailQueue::~MailQueue() {
    {
        // Setting the flag under the lock keeps the worker from missing it between its test and
        // its wait.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

bool MailQueue::post(Mail mail) {
    {
        std::lock_guard lock(m_mutex);
        // Counts waiting mails only; the one being sent has already left the queue. A dropped mail
        // raises the failed count but not the queued one.
        if (m_queue.size() >= m_capacity) {
            logWarning(kModule, "queue full, " + mail.kind + " mail dropped");
            ++m_failed;
            return false;
        }
        m_queue.push_back(std::move(mail));
        ++m_queued;
    }
    m_wake.notify_one();
    return true;
}

void MailQueue::flush() {
    std::unique_lock lock(m_mutex);
    // Both tests are needed: while the last mail is being sent, the queue is already empty.
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void MailQueue::run() {
    for (;;) {
        Mail mail;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Reached with an empty queue only when stopping, so mails still waiting are sent
            // first.
            if (m_queue.empty()) {
                m_idle.notify_all();
                return;
            }
            mail = std::move(m_queue.front());
            m_queue.pop_front();
            // Set under the same lock as the removal, so flush() cannot find the queue empty and
            // the worker idle in between.
            m_busy = true;
        }
        const auto started = std::chrono::steady_clock::now();
        try {
            // Called without the lock, so post() does not wait for a slow delivery.
            m_mailer->send(mail);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
            logInfo(kModule, mail.kind + " mail sent in " + std::to_string(ms) + " ms");
        } catch (const std::exception& error) {
            // An exception that left this thread would end the program.
            logError(kModule, mail.kind + " mail not sent: " + error.what());
            ++m_failed;
        }
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
            if (m_queue.empty())
                m_idle.notify_all();
        }
    }
}

} // namespace kestrim::sync
