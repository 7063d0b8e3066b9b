/*
 * Picks the language of a user from the Accept-Language header and writes the verification and
 * reset mails in it. languageFrom() gives the Language that the two mail functions take to choose
 * between German and English. They return a filled Mail and leave the sending to the caller;
 * nothing is kept between calls.
 */
#include "server/mail/messages.h"

#include "server/common/text.h"

#include <cstdlib>

namespace kestrim::sync {

namespace {

// Returns a string of its own, which gives strtod() below the terminating zero it needs.
std::string trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return std::string(text);
}

} // namespace

// Keeps the highest weight seen for each of the two languages. For "de-AT, en;q=0.8" German has
// 1.0 and English 0.8, so German wins.
Language languageFrom(std::string_view header) {
    // -1 means not named, which lets even a weight of 0 be recorded.
    double english = -1;
    double german = -1;
    std::size_t start = 0;
    // After the last item `start` is one past the size, which ends the loop. An empty header makes
    // one pass with an empty tag that matches nothing.
    while (start <= header.size()) {
        std::size_t end = header.find(',', start);
        if (end == std::string_view::npos)
            end = header.size();
        const std::string_view item = header.substr(start, end - start);
        const std::size_t semicolon = item.find(';');
        const std::string tag = asciiLower(trim(item.substr(0, semicolon)));
        double weight = 1.0;
        if (semicolon != std::string_view::npos) {
            const std::string parameter = asciiLower(trim(item.substr(semicolon + 1)));
            // A parameter other than q leaves the weight at 1.0; "q=" with no number after it
            // gives 0.
            if (parameter.starts_with("q="))
                weight = std::strtod(parameter.c_str() + 2, nullptr);
        }
        // Only the part before the hyphen counts, so "de-AT" and "de-CH" are both German; "*" and
        // other languages are passed over.
        const auto primary = tag.substr(0, tag.find('-'));
        if (primary == "de" && weight > german)
            german = weight;
        if (primary == "en" && weight > english)
            english = weight;
        start = end + 1;
    }
    // A tie, an empty header and "de;q=0" all end in English.
    return german > 0 && german > english ? Language::German : Language::English;
}

// The values in braces follow the field order of Mail: address, subject, text and the kind that
// the queue writes to the log. validHours only fills in the sentence.
Mail verificationMail(Language language, const std::string& to, const std::string& link,
                      int validHours) {
    const std::string hours = std::to_string(validHours);
    if (language == Language::German)
        return {to, "Kestrim Auth: E-Mail-Adresse bestätigen",
                "Hallo,\n\nbitte bestätigen Sie Ihre E-Mail-Adresse für die Cloud-Synchronisierung "
                "von Kestrim Auth, indem Sie diesen Link öffnen:\n\n" +
                    link + "\n\nDer Link ist " + hours +
                    " Stunden gültig. Wenn Sie sich nicht registriert haben, können Sie diese "
                    "E-Mail ignorieren.\n",
                "verification"};
    return {to, "Kestrim Auth: confirm your email address",
            "Hello,\n\nplease confirm your email address for Kestrim Auth cloud sync by opening "
            "this link:\n\n" +
                link + "\n\nThe link is valid for " + hours +
                " hours. If you did not sign up, you can ignore this email.\n",
            "verification"};
}

// The token stands indented on a line of its own, so it is easy to copy. It appears in the text
// alone, not in the subject or the logged kind.
Mail resetMail(Language language, const std::string& to, const std::string& token,
               int validMinutes) {
    const std::string minutes = std::to_string(validMinutes);
    if (language == Language::German)
        return {to, "Kestrim Auth: Reset-Token",
                "Hallo,\n\nIhr Reset-Token für Kestrim Auth:\n\n    " + token +
                    "\n\nGeben Sie es in Kestrim Auth unter \"Passwort vergessen?\" zusammen mit "
                    "einem neuen Passwort ein. Es ist " +
                    minutes +
                    " Minuten gültig und nur einmal verwendbar. Beim Zurücksetzen wird Ihr "
                    "Cloud-Tresor gelöscht; die Einträge auf Ihren Geräten bleiben erhalten.\n\n"
                    "Wenn Sie das nicht angefordert haben, können Sie diese E-Mail ignorieren.\n",
                "reset"};
    return {to, "Kestrim Auth: password reset token",
            "Hello,\n\nyour Kestrim Auth password reset token:\n\n    " + token +
                "\n\nEnter it in Kestrim Auth under \"Forgot Password?\" together with a new "
                "password. It is valid for " +
                minutes +
                " minutes and can be used once. Resetting clears your cloud vault; the entries "
                "on your devices stay.\n\nIf you did not ask for this, you can ignore this "
                "email.\n",
            "reset"};
}

} // namespace kestrim::sync
