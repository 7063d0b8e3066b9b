/*
 * Supplies the German wording of the app, one const method per text, addressing the user with the
 * formal "Sie". Most methods hand back a fixed literal, so they can be called in any order and as
 * often as needed. The texts with a count ask pluralForm() whether to use the singular or plural
 * wording, and the ones with a name, code or error detail join that argument to fixed German
 * fragments. No method here reads or changes a data member, so a caller that needs a new count or
 * detail shown has to ask for the text again. Several messages also promise behaviour, such as an
 * old file staying unchanged, and must be kept in step with the code that shows them.
 */
#include "l10n/app_localizations_de.h"

namespace kestrim {

// The bare two-letter ISO 639 code for German, with no country part, so it stands for German in
// general and not for one region's variant.
QString AppLocalizationsDe::localeName() const {
    return QStringLiteral("de");
}

// Shared by several screens.
QString AppLocalizationsDe::cancel() const {
    return QStringLiteral("Abbrechen");
}
QString AppLocalizationsDe::deleteButton() const {
    // Umlauts, and further down the check mark, ellipses and German quotation marks, are written
    // directly in the literals. The source must therefore be saved and compiled as UTF-8, or these
    // characters come out garbled on screen.
    return QStringLiteral("Löschen");
}
QString AppLocalizationsDe::confirm() const {
    return QStringLiteral("Bestätigen");
}
QString AppLocalizationsDe::email() const {
    return QStringLiteral("E-Mail");
}
QString AppLocalizationsDe::enterNewPassword() const {
    return QStringLiteral("Neues Passwort eingeben");
}
// The minimum of 8 is part of the sentence and is not taken from a constant. If the enforced
// length changes, this number has to be changed by hand.
QString AppLocalizationsDe::passwordTooShort() const {
    return QStringLiteral("Das Passwort muss mindestens 8 Zeichen lang sein.");
}
QString AppLocalizationsDe::appTitle() const {
    return QStringLiteral("Kestrim Auth");
}

// Service error codes.
QString AppLocalizationsDe::accountLocked() const {
    // The 15 minutes are fixed in the wording, since the method takes no argument. It fits only a
    // lock of that length; a different or variable duration needs a new text or a parameter.
    return QStringLiteral("Zu viele Fehlversuche. Konto für 15 Minuten gesperrt.");
}
QString AppLocalizationsDe::tooManyRequests() const {
    return QStringLiteral("Zu viele Anfragen. Bitte versuchen Sie es später erneut.");
}
QString AppLocalizationsDe::emailAlreadyRegistered() const {
    return QStringLiteral("Diese E-Mail-Adresse ist bereits registriert.");
}
// Names both the address and the password as possible causes, so the user is not told which of
// them was wrong. emailNotFound() is the text that does say that no account exists for the
// address.
QString AppLocalizationsDe::incorrectCredentials() const {
    return QStringLiteral("E-Mail-Adresse oder Passwort falsch.");
}
QString AppLocalizationsDe::emailNotVerified() const {
    return QStringLiteral("Bitte bestätigen Sie zuerst Ihre E-Mail-Adresse.");
}
QString AppLocalizationsDe::emailNotFound() const {
    return QStringLiteral("Kein Konto mit dieser E-Mail-Adresse gefunden.");
}
QString AppLocalizationsDe::invalidResetToken() const {
    return QStringLiteral("Ungültiger oder abgelaufener Reset-Token.");
}
QString AppLocalizationsDe::invalidEmail() const {
    return QStringLiteral("Bitte geben Sie eine gültige E-Mail-Adresse ein.");
}
// Speaks of the vault as a whole, while requestTooLarge() speaks of a single request. Keeping the
// two apart tells the user whether the amount of stored data is the problem.
QString AppLocalizationsDe::vaultTooLarge() const {
    return QStringLiteral("Der Tresor ist zu groß für den Cloud-Dienst.");
}
QString AppLocalizationsDe::requestTooLarge() const {
    return QStringLiteral("Die Anfrage ist zu groß für den Cloud-Dienst.");
}
QString AppLocalizationsDe::serviceBusy() const {
    return QStringLiteral(
        "Der Cloud-Dienst ist ausgelastet. Bitte versuchen Sie es später erneut.");
}
QString AppLocalizationsDe::serviceError() const {
    return QStringLiteral(
        "Beim Cloud-Dienst ist ein Fehler aufgetreten. Bitte versuchen Sie es später erneut.");
}
QString AppLocalizationsDe::serviceNotFound() const {
    return QStringLiteral("Unter dieser Adresse wurde kein Cloud-Dienst gefunden.");
}
// Concerns the direction from app to service: the service could not read what was sent.
// replyNotUnderstood() covers the opposite direction, so the two must not be swapped.
QString AppLocalizationsDe::requestNotUnderstood() const {
    return QStringLiteral("Der Cloud-Dienst konnte die Anfrage nicht lesen.");
}
QString AppLocalizationsDe::actionNotOffered() const {
    // Adjacent literals are joined at compile time with nothing in between. The space before the
    // closing quote of the first piece is what separates "Sie" from "die"; the same holds for the
    // other texts split over several lines.
    return QStringLiteral("Der Cloud-Dienst bietet diese Aktion nicht an. Bitte aktualisieren Sie "
                          "die App oder den Dienst.");
}
QString AppLocalizationsDe::unknownError() const {
    return QStringLiteral("Ein Fehler ist aufgetreten. Bitte versuchen Sie es erneut.");
}

// Service message keys.
QString AppLocalizationsDe::registrationSuccessful() const {
    // Success here is not yet the end of the process: the user is sent to the mailbox to confirm
    // the address. emailNotVerified() is the matching reminder for someone who has not done so.
    return QStringLiteral(
        "Registrierung erfolgreich. Bitte prüfen Sie Ihre E-Mail zur Bestätigung.");
}
QString AppLocalizationsDe::resetTokenSent() const {
    return QStringLiteral("Reset-Token gesendet. Bitte prüfen Sie Ihre E-Mail.");
}
QString AppLocalizationsDe::passwordResetSuccessful() const {
    return QStringLiteral("Passwort erfolgreich zurückgesetzt. Sie können sich jetzt anmelden.");
}

// Sync.
QString AppLocalizationsDe::syncedWithCloud() const {
    return QStringLiteral("Mit Cloud synchronisiert ✓");
}
QString AppLocalizationsDe::cloudSessionExpired() const {
    return QStringLiteral("Cloud-Sitzung abgelaufen. Bitte erneut anmelden.");
}
QString AppLocalizationsDe::mergedEntries(int count) const {
    // The conditional needs its parentheses because + and == both bind more tightly than ?:, so
    // without them the number would become part of the comparison. Each branch starts with a space
    // to separate it from the number. The adjective changes along with the noun: with the singular
    // form, 1 gives "1 lokaler Eintrag mit Cloud zusammengeführt.", and with the plural form, 3
    // gives "3 lokale Einträge mit Cloud zusammengeführt."
    return QString::number(count) +
           (pluralForm(count) == PluralForm::Singular
                ? QStringLiteral(" lokaler Eintrag mit Cloud zusammengeführt.")
                : QStringLiteral(" lokale Einträge mit Cloud zusammengeführt."));
}

QString AppLocalizationsDe::syncFailed() const {
    return QStringLiteral("Synchronisierung fehlgeschlagen");
}
QString AppLocalizationsDe::syncKeepsChanging() const {
    return QStringLiteral("Ein anderes Gerät hat den Cloud-Tresor während der Synchronisierung "
                          "immer wieder geändert.");
}
// Tells the user that the cloud changes were not applied because no backup could be made. It is
// true only if the backup is attempted first and its failure stops the merge.
QString AppLocalizationsDe::syncCopyNotKept() const {
    return QStringLiteral("Es konnte keine Sicherung des Tresors dieses Geräts angelegt werden; "
                          "die Änderungen aus der Cloud wurden daher nicht übernommen.");
}
// The leading space lets the mark be appended directly to another text, giving for example "Konto
// (anderes Gerät)". Trimming it would run the two together.
QString AppLocalizationsDe::conflictMark() const {
    return QStringLiteral(" (anderes Gerät)");
}
QString AppLocalizationsDe::removeEntriesTitle() const {
    return QStringLiteral("Einträge entfernen?");
}
// The verb and the relative clause change with the count ("fehlt ... der ... ist" against "fehlen
// ... die ... sind"), so each branch holds a complete sentence instead of sharing fragments. The
// question that follows is the same for both and is added after the parentheses.
QString AppLocalizationsDe::removeEntriesContent(int count) const {
    // The singular branch has the digit 1 written out, so it is right only while pluralForm()
    // answers Singular for 1 alone. The call to arg() belongs to the plural literal only, the one
    // that contains %1; with a count of 4 the text begins "Dem Cloud-Tresor fehlen 4 Einträge, die
    // auf diesem Gerät sind."
    return (pluralForm(count) == PluralForm::Singular
                ? QStringLiteral("Dem Cloud-Tresor fehlt 1 Eintrag, der auf diesem Gerät ist.")
                : QStringLiteral("Dem Cloud-Tresor fehlen %1 Einträge, die auf diesem Gerät sind.")
                      .arg(count)) +
           QStringLiteral(" Sollen sie auch hier entfernt werden (eine Sicherung des Tresors "
                          "dieses Geräts wird aufbewahrt), oder behalten und erneut hochgeladen "
                          "werden?");
}
// "Entfernen" and the "Behalten" of keepEntries() repeat the verbs of the question in
// removeEntriesContent(). Change the wording in all three places together, so that the buttons
// still answer the question.
QString AppLocalizationsDe::removeButton() const {
    return QStringLiteral("Entfernen");
}
QString AppLocalizationsDe::keepEntries() const {
    return QStringLiteral("Behalten");
}

// Local vault.
QString AppLocalizationsDe::vaultSaveFailed() const {
    return QStringLiteral("Ihre Änderungen konnten nicht im sicheren Speicher gespeichert werden.");
}
QString AppLocalizationsDe::vaultUnreadable() const {
    // Reports three things as already done: the read failed, the old data was kept in the
    // keychain, and a new vault was created. It therefore fits only after all of that has
    // happened; storedVaultUnavailable() is the text for a vault that may become readable again.
    return QStringLiteral("Der gespeicherte Tresor konnte nicht gelesen werden. Er wurde als "
                          "Sicherung im Schlüsselbund aufbewahrt, und ein neuer Tresor wurde "
                          "angelegt.");
}
QString AppLocalizationsDe::verificationUnavailable() const {
    return QStringLiteral("Es ist kein Dienst zur Benutzerüberprüfung verfügbar.");
}
QString AppLocalizationsDe::verificationFailed() const {
    return QStringLiteral("Die Benutzerüberprüfung ist fehlgeschlagen.");
}

// Unlock gate.
QString AppLocalizationsDe::unlockReason() const {
    return QStringLiteral("Kestrim Auth entsperren, um Ihre 2FA-Codes anzuzeigen");
}
QString AppLocalizationsDe::authenticationRequired() const {
    return QStringLiteral("Authentifizierung erforderlich");
}
QString AppLocalizationsDe::verifyIdentity() const {
    return QStringLiteral("Identität bestätigen");
}
QString AppLocalizationsDe::unlockToViewCodes() const {
    return QStringLiteral("Entsperren, um 2FA-Codes anzuzeigen");
}
QString AppLocalizationsDe::authenticate() const {
    return QStringLiteral("Authentifizieren");
}

// Home screen. The tooltips are the same as in English.
QString AppLocalizationsDe::emptyVaultKeys() const {
    // The quoted button name repeats the text of addAccount() by hand, so renaming that button
    // means editing this sentence too. The same goes for the shortcut, written with the German key
    // name "Strg". The typographic quotes „ and “ are not the ASCII quote, so they need no
    // escaping inside the literal.
    return QStringLiteral(
        "Drücken Sie Strg+N oder die Schaltfläche „Konto hinzufügen“, um eines hinzuzufügen.");
}
QString AppLocalizationsDe::accountList() const {
    return QStringLiteral("Konten");
}
QString AppLocalizationsDe::scrollBar() const {
    return QStringLiteral("Bildlaufleiste");
}
QString AppLocalizationsDe::exportReason() const {
    return QStringLiteral("Bestätigen Sie, dass Sie es sind, um die geheimen Schlüssel Ihrer "
                          "Konten in eine Datei zu schreiben.");
}
// Tells the user that the file is written without a prompt because the device offers no user
// confirmation. It is the counterpart of exportReason(), which explains why a confirmation is
// being asked for.
QString AppLocalizationsDe::exportWithoutVerification() const {
    return QStringLiteral("Dieses Gerät bietet keine Benutzerbestätigung, daher wird die Datei "
                          "ohne Nachfrage geschrieben.");
}
QString AppLocalizationsDe::emptyVault() const {
    return QStringLiteral("Tresor ist leer. Tippen Sie auf + um das erste Konto hinzuzufügen.");
}
QString AppLocalizationsDe::lightMode() const {
    return QStringLiteral("Light mode");
}
QString AppLocalizationsDe::darkMode() const {
    return QStringLiteral("Dark mode");
}
QString AppLocalizationsDe::cloudSync() const {
    return QStringLiteral("Cloud Sync");
}

// These three variants give German words where lightMode(), darkMode() and cloudSync() keep
// English ones. They are not interchangeable: using one in place of the other changes the language
// the user gets.
QString AppLocalizationsDe::lightModeSpoken() const {
    return QStringLiteral("Helles Design");
}
QString AppLocalizationsDe::darkModeSpoken() const {
    return QStringLiteral("Dunkles Design");
}
QString AppLocalizationsDe::cloudSyncSpoken() const {
    return QStringLiteral("Cloud-Synchronisierung");
}
QString AppLocalizationsDe::back() const {
    return QStringLiteral("Zurück");
}
QString AppLocalizationsDe::showPassword() const {
    return QStringLiteral("Passwort anzeigen");
}
QString AppLocalizationsDe::hidePassword() const {
    return QStringLiteral("Passwort verbergen");
}
// Builds one sentence from the card's parts. With "Beispiel", "user", "123456" and 12, and the
// plural form chosen for 12, the result is "Beispiel, user, Code 123456, noch 12 Sekunden". The
// code is inserted exactly as passed in, so any grouping of its digits is up to the caller.
QString AppLocalizationsDe::cardSpoken(const QString& displayName, const QString& username,
                                       const QString& code, int secondsLeft) const {
    // An empty user name, which in Qt includes a null string, drops the separator as well, so the
    // sentence does not begin with "Beispiel, , Code". An empty displayName is not treated
    // specially.
    const QString who =
        username.isEmpty() ? displayName : displayName + QStringLiteral(", ") + username;
    // The text holds the seconds at the moment of the call and does not count down by itself. The
    // unit is chosen from the same secondsLeft as the number, so with the singular form 1 ends in
    // "noch 1 Sekunde".
    return who + QStringLiteral(", Code ") + code + QStringLiteral(", noch ") +
           QString::number(secondsLeft) +
           (pluralForm(secondsLeft) == PluralForm::Singular ? QStringLiteral(" Sekunde")
                                                            : QStringLiteral(" Sekunden"));
}
QString AppLocalizationsDe::nextCodeSpoken(const QString& code) const {
    return QStringLiteral("Nächster Code ") + code;
}

// Token card.
QString AppLocalizationsDe::nextCode() const {
    // Lower case because it is an adjective without its noun, unlike nextCodeSpoken(), which
    // starts with a capital and includes the code itself.
    return QStringLiteral("nächster");
}
QString AppLocalizationsDe::codeCopied() const {
    return QStringLiteral("Code kopiert!");
}
QString AppLocalizationsDe::deleteEntryTitle() const {
    return QStringLiteral("Eintrag löschen");
}
QString AppLocalizationsDe::cannotBeUndone() const {
    return QStringLiteral("Diese Aktion kann nicht rückgängig gemacht werden.");
}

// Entry dialog. "Domain" and the two hints are the same as in English.
QString AppLocalizationsDe::addAccount() const {
    return QStringLiteral("Konto hinzufügen");
}
QString AppLocalizationsDe::editEntry() const {
    return QStringLiteral("Eintrag bearbeiten");
}
QString AppLocalizationsDe::serviceName() const {
    return QStringLiteral("Dienstname");
}
QString AppLocalizationsDe::usernameOrEmail() const {
    return QStringLiteral("Benutzername / E-Mail");
}
QString AppLocalizationsDe::usernameHint() const {
    return QStringLiteral("e.g. user@example.com");
}
QString AppLocalizationsDe::domain() const {
    return QStringLiteral("Domain");
}
QString AppLocalizationsDe::domainHint() const {
    return QStringLiteral("e.g. example.com");
}
QString AppLocalizationsDe::secretKey() const {
    return QStringLiteral("Geheimer Schlüssel");
}
QString AppLocalizationsDe::advanced() const {
    return QStringLiteral("Erweitert");
}
QString AppLocalizationsDe::algorithm() const {
    return QStringLiteral("Algorithmus");
}
QString AppLocalizationsDe::digits() const {
    return QStringLiteral("Stellen");
}
// The "(s)" gives the unit, so the value shown beside this label has to be in seconds.
QString AppLocalizationsDe::periodSeconds() const {
    return QStringLiteral("Periode (s)");
}
QString AppLocalizationsDe::save() const {
    return QStringLiteral("Speichern");
}

// Cloud account screen.
QString AppLocalizationsDe::login() const {
    return QStringLiteral("Anmelden");
}
QString AppLocalizationsDe::signUp() const {
    return QStringLiteral("Registrieren");
}
QString AppLocalizationsDe::loginHint() const {
    return QStringLiteral("Anmelden, um Ihren Tresor geräteübergreifend zu synchronisieren.");
}
QString AppLocalizationsDe::signUpHint() const {
    return QStringLiteral(
        "Erstellen Sie ein Konto, um Ihre 2FA-Einträge zu sichern und zu synchronisieren.");
}
QString AppLocalizationsDe::password() const {
    return QStringLiteral("Passwort");
}
QString AppLocalizationsDe::forgotPassword() const {
    return QStringLiteral("Passwort vergessen?");
}
QString AppLocalizationsDe::createAccount() const {
    return QStringLiteral("Konto erstellen");
}

// Password reset.
QString AppLocalizationsDe::resetPassword() const {
    return QStringLiteral("Passwort zurücksetzen");
}
QString AppLocalizationsDe::resetPasswordWarning() const {
    // The \n puts the warning on a line of its own. It says that resetting the password
    // permanently deletes the cloud vault, so the text should be shown before a token is
    // requested, while the user can still turn back.
    return QStringLiteral("Ein Reset-Token wird an Ihre E-Mail gesendet.\n"
                          "Warnung: Ihr Cloud-Tresor wird unwiderruflich gelöscht.");
}
QString AppLocalizationsDe::sendToken() const {
    return QStringLiteral("Token senden");
}
QString AppLocalizationsDe::enterResetToken() const {
    return QStringLiteral("Reset-Token aus E-Mail eingeben");
}

// End-to-end encryption.
QString AppLocalizationsDe::endToEndEncrypted() const {
    return QStringLiteral("Ende-zu-Ende-verschlüsselt");
}
QString AppLocalizationsDe::serviceCanReadVault() const {
    // The opposite of endToEndEncrypted(). Both make a claim about who can read the vault, so the
    // choice between them must follow the actual state of the account and not a default.
    return QStringLiteral(
        "Nicht Ende-zu-Ende-verschlüsselt: Der Cloud-Dienst kann diesen Tresor lesen");
}
QString AppLocalizationsDe::endToEndOfferTitle() const {
    return QStringLiteral("Ende-zu-Ende-Verschlüsselung einschalten?");
}
// Lists the consequences before the user agrees: other devices have to sign in again, and older
// app installations can no longer sync. Any change to what switching on does has to be reflected
// here, as this is the explanation that goes with endToEndOfferTitle().
QString AppLocalizationsDe::endToEndOfferContent() const {
    return QStringLiteral(
        "Ihr Cloud-Tresor wird auf diesem Gerät mit einem Schlüssel versiegelt, den nur Ihr "
        "Passwort öffnet; der Cloud-Dienst kann ihn dann nicht mehr lesen. Andere an diesem Konto "
        "angemeldete Geräte müssen sich erneut anmelden, und Geräte mit einer älteren Version der "
        "App können nicht mehr synchronisieren.");
}
QString AppLocalizationsDe::turnOn() const {
    return QStringLiteral("Einschalten");
}
QString AppLocalizationsDe::notNow() const {
    return QStringLiteral("Nicht jetzt");
}
QString AppLocalizationsDe::endToEndTurnedOn() const {
    return QStringLiteral("Die Ende-zu-Ende-Verschlüsselung ist eingeschaltet.");
}
QString AppLocalizationsDe::accountMovedToEndToEnd() const {
    // For a device that did not make the switch itself: the change was made elsewhere and this
    // device must sign in again. endToEndTurnedOn() is the confirmation without that request.
    return QStringLiteral(
        "Dieses Konto ist jetzt Ende-zu-Ende-verschlüsselt (auf einem anderen Gerät "
        "eingeschaltet). Bitte melden Sie sich erneut an, um weiter zu synchronisieren.");
}

// Cloud menu.
QString AppLocalizationsDe::cloudSyncActive() const {
    return QStringLiteral("Cloud-Synchronisierung aktiv");
}
QString AppLocalizationsDe::forceSync() const {
    return QStringLiteral("Synchronisierung erzwingen");
}
QString AppLocalizationsDe::changePassword() const {
    return QStringLiteral("Passwort ändern");
}
QString AppLocalizationsDe::logout() const {
    return QStringLiteral("Abmelden");
}
QString AppLocalizationsDe::deleteAccount() const {
    return QStringLiteral("Konto löschen");
}
QString AppLocalizationsDe::deleteAccountContent() const {
    // Derived from the menu label, so the two cannot drift apart: "Konto löschen" becomes "Konto
    // löschen?". A new wording for deleteAccount() must therefore still read well with a question
    // mark after it.
    return deleteAccount() + u'?';
}
QString AppLocalizationsDe::confirmNewPassword() const {
    return QStringLiteral("Neues Passwort bestätigen");
}
QString AppLocalizationsDe::passwordChanged() const {
    return QStringLiteral("Passwort erfolgreich geändert.");
}

// Cloud copy that this device cannot read.
QString AppLocalizationsDe::cloudVaultUnreadable() const {
    // Promises that nothing is uploaded until the user decides. Uploads have to stay blocked for
    // as long as this message applies, or the unreadable cloud copy could be overwritten without
    // consent.
    return QStringLiteral("Die Cloud-Kopie kann mit diesem Passwort nicht gelesen werden. Es wird "
                          "nichts hochgeladen, bis Sie entscheiden, was mit ihr geschieht.");
}
QString AppLocalizationsDe::replaceCloudCopy() const {
    return QStringLiteral("Cloud-Kopie ersetzen");
}
QString AppLocalizationsDe::replaceCloudCopyTitle() const {
    return QStringLiteral("Cloud-Kopie durch den Tresor dieses Geräts ersetzen?");
}
QString AppLocalizationsDe::replaceCloudCopyContent() const {
    // States the price of replacing: accounts that exist only in the cloud copy are lost. Since
    // that copy cannot be read, the text can give neither their number nor their names.
    return QStringLiteral("Die Cloud-Kopie kann mit diesem Passwort nicht gelesen werden. Beim "
                          "Ersetzen wird der Tresor dieses Geräts hochgeladen, und Konten, die nur "
                          "die Cloud-Kopie enthält, gehen verloren.");
}
QString AppLocalizationsDe::replaceButton() const {
    return QStringLiteral("Ersetzen");
}

// Failed requests.
QString AppLocalizationsDe::noCloudService() const {
    return QStringLiteral("Es ist kein Cloud-Dienst eingerichtet.");
}
// Says that the service no longer replies, whereas cloudTooSlow() says that replies come too
// slowly. cannotReachCloud() is for the case where the service is not reachable and a detail is
// available.
QString AppLocalizationsDe::cloudStoppedAnswering() const {
    return QStringLiteral("Der Cloud-Dienst antwortet nicht mehr.");
}
QString AppLocalizationsDe::cloudTooSlow() const {
    return QStringLiteral("Der Cloud-Dienst antwortet zu langsam.");
}
QString AppLocalizationsDe::insecureRedirect() const {
    return QStringLiteral("Der Cloud-Dienst hat auf eine unsichere Adresse umgeleitet.");
}
QString AppLocalizationsDe::replyTooLarge() const {
    return QStringLiteral("Der Cloud-Dienst hat eine zu große Antwort gesendet.");
}
QString AppLocalizationsDe::replyNotUnderstood() const {
    return QStringLiteral("Der Cloud-Dienst hat eine unverständliche Antwort gesendet.");
}
// The detail goes last, after the colon, because it is added as it stands and may be in another
// language or have its own punctuation. It is joined with +, so a % in it stays unchanged. An
// empty detail leaves the sentence ending in a colon and a space.
QString AppLocalizationsDe::cannotReachCloud(const QString& detail) const {
    return QStringLiteral("Der Cloud-Dienst ist nicht erreichbar: ") + detail;
}
// Joined in the same way as cannotReachCloud(), but kept separate so that a failed secure
// connection is not mistaken for a service that is merely offline.
QString AppLocalizationsDe::secureConnectionFailed(const QString& detail) const {
    return QStringLiteral("Die sichere Verbindung zum Cloud-Dienst ist fehlgeschlagen: ") + detail;
}

// Backup, plain export and QR code.
QString AppLocalizationsDe::backupMenu() const {
    return QStringLiteral("Verschlüsselte Sicherung speichern…");
}
QString AppLocalizationsDe::backupTitle() const {
    return QStringLiteral("Verschlüsselte Sicherung");
}
QString AppLocalizationsDe::backupExplanation() const {
    // Makes clear that the password is chosen now and cannot be recovered by anyone. That stays
    // true only while the password is neither stored for recovery nor replaced by one the user
    // already has.
    return QStringLiteral("Alle Konten kommen in eine Datei, verschlüsselt mit einem Passwort, das "
                          "Sie jetzt festlegen. Ohne dieses Passwort lässt sich die Sicherung "
                          "nicht öffnen, und niemand kann es für Sie wiederherstellen.");
}
QString AppLocalizationsDe::backupPassword() const {
    return QStringLiteral("Passwort für die Sicherung");
}
QString AppLocalizationsDe::repeatBackupPassword() const {
    return QStringLiteral("Passwort wiederholen");
}
QString AppLocalizationsDe::backupPasswordEmpty() const {
    return QStringLiteral("Geben Sie ein Passwort für die Sicherung ein.");
}
QString AppLocalizationsDe::passwordsDoNotMatch() const {
    return QStringLiteral("Die Passwörter stimmen nicht überein.");
}
QString AppLocalizationsDe::saveBackup() const {
    return QStringLiteral("Sicherung speichern…");
}
QString AppLocalizationsDe::backupFailed() const {
    // The second sentence is a promise about the file writer: on failure, a file that already has
    // this name must be left as it was. Writing straight into the target would break it; writing
    // to a temporary file and replacing the target only on success keeps it. exportFailed() makes
    // the same promise.
    return QStringLiteral("Die Sicherung konnte nicht gespeichert werden. Eine vorhandene Datei "
                          "mit diesem Namen bleibt unverändert.");
}
QString AppLocalizationsDe::backupFileFilter() const {
    // Follows the Qt file dialog form of a description with the pattern in parentheses. Only the
    // words before the parentheses may be translated; altering "*.kestrim" changes which files the
    // dialog lists.
    return QStringLiteral("Kestrim-Auth-Sicherungen (*.kestrim)");
}
QString AppLocalizationsDe::exportLinksMenu() const {
    return QStringLiteral("Als Klartext exportieren…");
}
QString AppLocalizationsDe::exportLinksTitle() const {
    return QStringLiteral("Ohne Verschlüsselung exportieren?");
}
QString AppLocalizationsDe::exportLinksWarning() const {
    // Ends by recommending the encrypted backup, using the same term as backupTitle() and
    // backupMenu(), so the user can find that menu entry. Keep the term the same in all of them.
    return QStringLiteral(
        "Die Datei enthält den geheimen Schlüssel jedes Kontos als lesbaren Text. Wer sie in die "
        "Hände bekommt, kann Ihre Codes erzeugen. Bewahren Sie sie nur dort auf, wo niemand sonst "
        "sie lesen kann, und löschen Sie sie, sobald Sie sie nicht mehr brauchen. Für eine "
        "dauerhafte Kopie nutzen Sie die verschlüsselte Sicherung.");
}
QString AppLocalizationsDe::exportUnprotected() const {
    return QStringLiteral("Ungeschützt exportieren");
}
QString AppLocalizationsDe::exportFailed() const {
    return QStringLiteral("Die Datei konnte nicht geschrieben werden. Eine vorhandene Datei mit "
                          "diesem Namen bleibt unverändert.");
}
QString AppLocalizationsDe::textFileFilter() const {
    return QStringLiteral("Textdateien (*.txt)");
}
QString AppLocalizationsDe::showAsQr() const {
    return QStringLiteral("Als QR-Code anzeigen");
}
QString AppLocalizationsDe::showQrTitle() const {
    return QStringLiteral("Geheimnis als QR-Code anzeigen?");
}
QString AppLocalizationsDe::showQrWarning() const {
    return QStringLiteral("Wer den Code sieht oder fotografiert, kann die Codes dieses Kontos "
                          "erzeugen. Zeigen Sie ihn nur, wenn niemand zusieht.");
}
QString AppLocalizationsDe::showButton() const {
    return QStringLiteral("Anzeigen");
}
QString AppLocalizationsDe::showQrReason() const {
    return QStringLiteral(
        "Bestätigen Sie, dass Sie es sind, um den geheimen Schlüssel eines Kontos anzuzeigen.");
}
QString AppLocalizationsDe::waitingForVerification() const {
    return QStringLiteral("Warten auf die Bestätigung…");
}
QString AppLocalizationsDe::qrScanHint() const {
    // Says that the code disappears once the window loses focus, so the window showing it has to
    // hide the code at that moment.
    return QStringLiteral("Scannen Sie den Code mit der Authenticator-App auf Ihrem Telefon. Er "
                          "wird ausgeblendet, sobald dieses Fenster den Fokus verliert.");
}
QString AppLocalizationsDe::qrShownWithoutVerification() const {
    return QStringLiteral("Dieses Gerät bietet keine Benutzerbestätigung, daher wird der Code ohne "
                          "Nachfrage angezeigt.");
}
QString AppLocalizationsDe::qrNotPossible() const {
    // Covers two causes in one text: no secret at all, or one too long to fit. The caller does not
    // have to tell them apart.
    return QStringLiteral("Dieses Konto kann nicht als QR-Code angezeigt werden: Sein geheimer "
                          "Schlüssel fehlt oder ist zu lang.");
}
QString AppLocalizationsDe::qrCodeImage() const {
    return QStringLiteral("QR-Code mit dem Geheimnis des Kontos");
}
QString AppLocalizationsDe::done() const {
    return QStringLiteral("Fertig");
}
QString AppLocalizationsDe::backupSaved(const QString& fileName) const {
    // The full stop is added after the file name, so the name should come without one. For
    // "konten.kestrim" the result is "Sicherung gespeichert als konten.kestrim."
    return QStringLiteral("Sicherung gespeichert als ") + fileName + u'.';
}
// Builds one or two sentences, each with its own plural choice, because the counts are
// independent. With the singular form for 1 and the plural form for 3, the counts 3 and 1 give "3
// Konten exportiert. 1 Konto ohne brauchbaren geheimen Schlüssel wurde ausgelassen."
QString AppLocalizationsDe::linksExported(int exported, int leftOut) const {
    QString text = QString::number(exported) + (pluralForm(exported) == PluralForm::Singular
                                                    ? QStringLiteral(" Konto exportiert.")
                                                    : QStringLiteral(" Konten exportiert."));
    // With nothing left out, the second sentence is dropped entirely, so the user does not read
    // about zero skipped accounts. The space added first separates it from the full stop of the
    // first sentence. The verb changes too ("wurde" or "wurden"), which is why each branch holds
    // the whole rest of the sentence.
    if (leftOut > 0)
        text +=
            u' ' + QString::number(leftOut) +
            (pluralForm(leftOut) == PluralForm::Singular
                 ? QStringLiteral(" Konto ohne brauchbaren geheimen Schlüssel wurde ausgelassen.")
                 : QStringLiteral(
                       " Konten ohne brauchbaren geheimen Schlüssel wurden ausgelassen."));
    return text;
}

// Stored vault that cannot be read right now.
QString AppLocalizationsDe::storedVaultUnavailable() const {
    // Describes a passing condition, with a locked keychain as a possible cause, and promises that
    // nothing is saved until it ends. Saving in that state could overwrite accounts that are
    // merely unreadable at the moment.
    return QStringLiteral("Ihre gespeicherten Konten können gerade nicht gelesen werden (ist der "
                          "Schlüsselbund gesperrt?). Bis dahin wird nichts gespeichert.");
}
QString AppLocalizationsDe::tryAgain() const {
    return QStringLiteral("Erneut versuchen");
}

QString AppLocalizationsDe::unsavedChanges() const {
    // Says that another attempt is already under way, so it fits only while saving is being
    // retried. vaultSaveFailed() reports the failure without that promise.
    return QStringLiteral("Änderungen noch nicht gespeichert: Der sichere Speicher nimmt sie "
                          "nicht an. Neuer Versuch läuft…");
}
QString AppLocalizationsDe::quitUnsavedTitle() const {
    return QStringLiteral("Beenden ohne zu speichern?");
}
QString AppLocalizationsDe::quitUnsavedContent() const {
    return QStringLiteral("Einige Änderungen konnten noch nicht im sicheren Speicher gespeichert "
                          "werden. Sie gehen verloren, wenn Sie jetzt beenden.");
}
QString AppLocalizationsDe::quitAnyway() const {
    return QStringLiteral("Trotzdem beenden");
}

// Importing accounts.
QString AppLocalizationsDe::importFromFile() const {
    return QStringLiteral("Aus Datei importieren…");
}
QString AppLocalizationsDe::pasteLinkOrQr() const {
    return QStringLiteral("Link oder QR-Code einfügen");
}
QString AppLocalizationsDe::scanScreen() const {
    return QStringLiteral("Bildschirm scannen");
}
QString AppLocalizationsDe::scanningScreen() const {
    return QStringLiteral("Bildschirm wird gescannt…");
}
QString AppLocalizationsDe::importAccounts() const {
    return QStringLiteral("Konten importieren");
}
QString AppLocalizationsDe::importButton() const {
    return QStringLiteral("Importieren");
}
QString AppLocalizationsDe::alreadyInVault() const {
    return QStringLiteral("Bereits im Tresor");
}
QString AppLocalizationsDe::cannotBeImported() const {
    return QStringLiteral("Nicht importierbar");
}
QString AppLocalizationsDe::importFileEncrypted() const {
    return QStringLiteral(
        "Diese Datei ist verschlüsselt. Geben Sie das Passwort ein, mit dem sie exportiert wurde.");
}
QString AppLocalizationsDe::wrongImportPassword() const {
    return QStringLiteral("Falsches Passwort.");
}
QString AppLocalizationsDe::openFile() const {
    return QStringLiteral("Öffnen");
}
QString AppLocalizationsDe::importUnrecognized() const {
    return QStringLiteral("Diese Datei ist kein Export, den Kestrim Auth lesen kann.");
}
QString AppLocalizationsDe::importMalformed() const {
    // Promises that nothing was imported, so a damaged file must be rejected as a whole, before
    // any of its entries reach the vault. A single bad entry in an otherwise readable import has
    // its own text, skipBroken().
    return QStringLiteral(
        "Die Datei ist beschädigt oder unvollständig. Es wurde nichts importiert.");
}
QString AppLocalizationsDe::importUnsupportedVersion() const {
    return QStringLiteral(
        "Diese Datei stammt aus einer neueren Version ihrer App und kann nicht gelesen werden.");
}
QString AppLocalizationsDe::importUnsupportedEncryption() const {
    // Names one particular exporter and tells the user how to get a readable file from it. For any
    // other encrypted file the advice would be wrong; importFileEncrypted() asks for a password
    // instead.
    return QStringLiteral(
        "Verschlüsselte Bitwarden-Exporte können nicht gelesen werden. Exportieren Sie stattdessen "
        "unverschlüsseltes JSON und löschen Sie diese Datei nach dem Import.");
}
QString AppLocalizationsDe::importFileNotFound() const {
    return QStringLiteral("Die Datei wurde nicht gefunden.");
}
QString AppLocalizationsDe::importFileTooLarge() const {
    return QStringLiteral("Die Datei ist zu groß für einen Export von Konten.");
}
QString AppLocalizationsDe::importReadFailed() const {
    return QStringLiteral("Die Datei konnte nicht gelesen werden.");
}
QString AppLocalizationsDe::noQrCodeFound() const {
    return QStringLiteral("Kein QR-Code gefunden.");
}
QString AppLocalizationsDe::nothingToImport() const {
    // More general than noQrCodeFound(), which speaks only of a missing QR code. This one also
    // fits a source that was read but contained no account.
    return QStringLiteral("Es wurde nichts gefunden, das importiert werden kann.");
}
QString AppLocalizationsDe::clipboardHasNothing() const {
    return QStringLiteral("Die Zwischenablage enthält weder einen Konto-Link noch ein Bild.");
}
QString AppLocalizationsDe::screenCaptureFailed() const {
    return QStringLiteral("Der Bildschirm konnte nicht aufgenommen werden.");
}
QString AppLocalizationsDe::dropToImport() const {
    return QStringLiteral("Zum Importieren loslassen");
}
QString AppLocalizationsDe::importFileFilter() const {
    // Holds only the description, without a pattern in parentheses such as backupFileFilter() and
    // textFileFilter() have. A caller that builds a Qt dialog filter from it must add the
    // patterns; the same applies to allFilesFilter().
    return QStringLiteral("Konten-Exporte und QR-Code-Bilder");
}
QString AppLocalizationsDe::allFilesFilter() const {
    return QStringLiteral("Alle Dateien");
}
QString AppLocalizationsDe::skipHotp() const {
    // The skip texts are short reasons without a full stop, so they can stand beside an entry like
    // a label. HOTP codes depend on a counter that advances with use, not on the clock, so the
    // remaining seconds shown for a time-based code would have no meaning for them.
    return QStringLiteral("Zählerbasierte Codes (HOTP) werden nicht unterstützt");
}
QString AppLocalizationsDe::skipOtherKind() const {
    return QStringLiteral("Kein gewöhnlicher zeitbasierter Code (zum Beispiel Steam)");
}
QString AppLocalizationsDe::skipUnknownAlgorithm() const {
    return QStringLiteral("Nicht unterstützter Algorithmus");
}
QString AppLocalizationsDe::skipUnsupportedDigits() const {
    return QStringLiteral("Nicht unterstützte Codelänge");
}
QString AppLocalizationsDe::skipInvalidPeriod() const {
    return QStringLiteral("Ungültige Code-Periode");
}
QString AppLocalizationsDe::skipMissingSecret() const {
    // For an entry that has no secret; skipInvalidSecret() is for one whose secret is present but
    // unusable. The difference tells the user whether to look for a missing value or a mistyped
    // one.
    return QStringLiteral("Kein geheimer Schlüssel");
}
QString AppLocalizationsDe::skipInvalidSecret() const {
    return QStringLiteral("Ungültiger geheimer Schlüssel");
}
QString AppLocalizationsDe::skipBroken() const {
    return QStringLiteral("Beschädigter oder unvollständiger Eintrag");
}
QString AppLocalizationsDe::accountsAdded(int count) const {
    // Ends with a full stop because it reports a completed action, while accountsFound() has none
    // and reads like a heading. With the plural form, 5 gives "5 Konten hinzugefügt." here and "5
    // Konten gefunden" there.
    return QString::number(count) + (pluralForm(count) == PluralForm::Singular
                                         ? QStringLiteral(" Konto hinzugefügt.")
                                         : QStringLiteral(" Konten hinzugefügt."));
}
QString AppLocalizationsDe::accountsFound(int count) const {
    return QString::number(count) + (pluralForm(count) == PluralForm::Singular
                                         ? QStringLiteral(" Konto gefunden")
                                         : QStringLiteral(" Konten gefunden"));
}

} // namespace kestrim
