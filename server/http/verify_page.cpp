/*
 * Builds the HTML page that answers an opened verification link. verifyPage() gets a title and a
 * sentence from textOf() by outcome and language, and sets them into a fixed frame with inline
 * styles, so the browser has nothing more to load. Nothing from the request enters the page.
 */
#include "server/http/verify_page.h"

namespace kestrim::sync {

namespace {

struct PageText {
    // Both point to string literals, which last as long as the program, so the struct can be
    // copied freely.
    const char* title;
    const char* text;
};

PageText textOf(VerifyOutcome outcome, Language language) {
    const bool de = language == Language::German;
    switch (outcome) {
    case VerifyOutcome::Verified:
        return de ? PageText{"E-Mail-Adresse bestätigt",
                             "Ihre E-Mail-Adresse ist bestätigt. Sie können sich jetzt in Kestrim "
                             "Auth anmelden."}
                  : PageText{"Email address confirmed",
                             "Your email address is confirmed. You can now sign in in Kestrim "
                             "Auth."};
    case VerifyOutcome::Invalid:
        return de ? PageText{"Link ungültig",
                             "Dieser Link ist ungültig, abgelaufen oder wurde schon verwendet. "
                             "Registrieren Sie sich in Kestrim Auth erneut mit derselben Adresse, "
                             "um einen neuen Link zu erhalten."}
                  : PageText{"Link not valid",
                             "This link is invalid, has expired or was already used. Sign up "
                             "again in Kestrim Auth with the same address to get a new link."};
    case VerifyOutcome::RateLimited:
        return de ? PageText{"Zu viele Anfragen",
                             "Zu viele Anfragen. Bitte versuchen Sie es später erneut."}
                  : PageText{"Too many requests", "Too many requests. Please try again later."};
    // Leaves the switch for the general error text below, which also covers a value outside the
    // enumeration.
    case VerifyOutcome::Failed:
        break;
    }
    return de ? PageText{"Fehler", "Ein Fehler ist aufgetreten. Bitte versuchen Sie es erneut."}
              : PageText{"Error", "An error occurred. Please try again."};
}

} // namespace

std::string verifyPage(VerifyOutcome outcome, Language language) {
    const PageText text = textOf(outcome, language);
    std::string page = "<!DOCTYPE html>\n<html lang=\"";
    // Must name the language that textOf() was asked for, since browsers and screen readers go by
    // it.
    page += language == Language::German ? "de" : "en";
    page += "\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    // Inserted without escaping, here and below, so a new text must not contain a bare "<" or "&".
    page += text.title;
    page += " – Kestrim Auth</title>\n<style>body{font-family:sans-serif;max-width:32em;"
            "margin:4em auto;padding:0 1em;line-height:1.5}h1{font-size:1.4em}</style>\n"
            "</head>\n<body>\n<h1>";
    page += text.title;
    page += "</h1>\n<p>";
    page += text.text;
    page += "</p>\n</body>\n</html>\n";
    return page;
}

} // namespace kestrim::sync
