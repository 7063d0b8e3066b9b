/*
 * Sends mail over SMTP with libcurl. makeSmtpMailer hands out an SmtpMailer behind the Mailer
 * interface; each send opens its own curl handle, composes the whole message in memory and blocks
 * until the transfer has ended. libcurl pulls the text through readBody, which keeps its position
 * in an Upload on send's stack. A failed transfer surfaces as a MailError.
 */
#include "server/mail/mailer.h"

#include <cstring>
#include <ctime>
#include <curl/curl.h>

namespace kestrim::sync {

namespace {

struct Upload {
    std::string data;
    std::size_t offset = 0;
};

// libcurl calls this until it returns 0, which ends the message. With 20000 bytes to send and room
// for 16384, the calls return 16384, 3616 and then 0.
std::size_t readBody(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const std::size_t room = size * count;
    const std::size_t left = upload->data.size() - upload->offset;
    const std::size_t n = left < room ? left : room;
    std::memcpy(buffer, upload->data.data() + upload->offset, n);
    upload->offset += n;
    return n;
}

class SmtpMailer : public Mailer {
public:
    explicit SmtpMailer(SmtpSettings settings)
        : m_settings(std::move(settings)) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
    }

    void send(const Mail& mail) override {
        CURL* curl = curl_easy_init();
        if (!curl)
            throw MailError("libcurl could not start");
        Upload upload{composeMessage(mail, m_settings.from, std::time(nullptr))};
        const bool implicitTls = m_settings.security == SmtpSecurity::Tls;
        // libcurl takes the path of an SMTP URL as the name to give in EHLO, hence heloDomain
        // after the slash.
        const std::string url = std::string(implicitTls ? "smtps://" : "smtp://") +
                                m_settings.host + ":" + std::to_string(m_settings.port) + "/" +
                                m_settings.heloDomain;
        // libcurl does not copy this list, so it may be freed only after the transfer.
        curl_slist* recipients = curl_slist_append(nullptr, ("<" + mail.to + ">").c_str());
        const std::string from = "<" + m_settings.from + ">";
        char error[CURL_ERROR_SIZE] = {};

        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        // Keeps libcurl from using signals for timeouts, which is unsafe in a process with several
        // threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, m_settings.timeoutSeconds);
        // STARTTLS is required when chosen: a server that does not offer it fails the mail
        // instead of receiving the token in clear text.
        if (m_settings.security == SmtpSecurity::StartTls)
            curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        if (!m_settings.caFile.empty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, m_settings.caFile.c_str());
        if (!m_settings.user.empty()) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, m_settings.user.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, m_settings.password.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);

        const CURLcode result = curl_easy_perform(curl);
        curl_slist_free_all(recipients);
        curl_easy_cleanup(curl);
        // Thrown only after the list and handle are released, so a failed transfer leaks neither.
        // An error buffer still empty means libcurl wrote no detail, and the generic text for the
        // code is used.
        if (result != CURLE_OK)
            throw MailError(std::string("SMTP: ") +
                            (error[0] ? error : curl_easy_strerror(result)));
    }

private:
    SmtpSettings m_settings;
};

} // namespace

std::unique_ptr<Mailer> makeSmtpMailer(SmtpSettings settings) {
    return std::make_unique<SmtpMailer>(std::move(settings));
}

} // namespace kestrim::sync
