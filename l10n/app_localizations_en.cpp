/*
 * Supplies the English wording for the app's screens, dialogs, spoken descriptions and error
 * messages. Nearly all methods return one fixed QStringLiteral; a few join literals with a count,
 * a code, a file name or an error detail passed in by the caller. Where a count changes the
 * grammar, pluralForm() picks between two complete phrases, so number and noun stay in agreement.
 * The methods are const, store nothing between calls and can be called in whatever order a screen
 * needs. Several texts state limits or promise behaviour, so they have to be edited together with
 * the code that makes them true.
 */
#include "l10n/app_localizations_en.h"

namespace kestrim {

// The language code is fixed and does not follow the system locale. It has to name the language of
// the strings below, so a copy of this class for another language must change it first.
QString AppLocalizationsEn::localeName() const {
    return QStringLiteral("en");
}

// Shared by several screens.
QString AppLocalizationsEn::cancel() const {
    return QStringLiteral("Cancel");
}
QString AppLocalizationsEn::deleteButton() const {
    return QStringLiteral("Delete");
}
QString AppLocalizationsEn::confirm() const {
    return QStringLiteral("Confirm");
}
QString AppLocalizationsEn::email() const {
    return QStringLiteral("Email");
}
QString AppLocalizationsEn::enterNewPassword() const {
    return QStringLiteral("Enter new password");
}
// The minimum length is written into the sentence and not passed in. A length check that moves
// away from 8 needs this text edited too, or users are told the wrong rule.
QString AppLocalizationsEn::passwordTooShort() const {
    return QStringLiteral("Password must be at least 8 characters.");
}
QString AppLocalizationsEn::appTitle() const {
    return QStringLiteral("Kestrim Auth");
}

// Service error codes.
QString AppLocalizationsEn::accountLocked() const {
    // The 15 minutes are part of the literal, not read from the service's answer. If the lock time
    // changes, this sentence keeps saying 15 until it is edited.
    return QStringLiteral("Too many failed attempts. Account locked for 15 minutes.");
}
QString AppLocalizationsEn::tooManyRequests() const {
    return QStringLiteral("Too many requests. Please try again later.");
}
QString AppLocalizationsEn::emailAlreadyRegistered() const {
    return QStringLiteral("This email address is already registered.");
}
// Leaves open which of the two was wrong, so the message does not reveal whether the address has
// an account. Keep that when rewording; emailNotFound() is the text that does say so.
QString AppLocalizationsEn::incorrectCredentials() const {
    return QStringLiteral("Incorrect email address or password.");
}
QString AppLocalizationsEn::emailNotVerified() const {
    return QStringLiteral("Please verify your email address first.");
}
QString AppLocalizationsEn::emailNotFound() const {
    return QStringLiteral("No account found with this email address.");
}
// One sentence covers both a wrong and an outdated token, so the user cannot tell from it which
// case applies.
QString AppLocalizationsEn::invalidResetToken() const {
    return QStringLiteral("Invalid or expired reset token.");
}
QString AppLocalizationsEn::invalidEmail() const {
    return QStringLiteral("Please enter a valid email address.");
}
QString AppLocalizationsEn::vaultTooLarge() const {
    return QStringLiteral("The vault is too large for the cloud service.");
}
// Differs from vaultTooLarge() in blaming the request as a whole. Only the vault text tells the
// user that the stored accounts are what exceeds the limit.
QString AppLocalizationsEn::requestTooLarge() const {
    return QStringLiteral("The request is too large for the cloud service.");
}
QString AppLocalizationsEn::serviceBusy() const {
    return QStringLiteral("The cloud service is busy. Please try again later.");
}
QString AppLocalizationsEn::serviceError() const {
    return QStringLiteral("The cloud service ran into an error. Please try again later.");
}
QString AppLocalizationsEn::serviceNotFound() const {
    return QStringLiteral("The cloud service was not found at this address.");
}
QString AppLocalizationsEn::requestNotUnderstood() const {
    return QStringLiteral("The cloud service could not read the request.");
}
QString AppLocalizationsEn::actionNotOffered() const {
    return QStringLiteral(
        "The cloud service does not offer this action. Please update the app or the service.");
}
// Names no cause, which makes it fit a failure that none of the more specific texts describes.
QString AppLocalizationsEn::unknownError() const {
    return QStringLiteral("An error occurred. Please try again.");
}

// Service message keys.
QString AppLocalizationsEn::registrationSuccessful() const {
    return QStringLiteral(
        "Registration successful. Please check your email to verify your account.");
}
QString AppLocalizationsEn::resetTokenSent() const {
    return QStringLiteral("Reset token sent. Please check your email.");
}
QString AppLocalizationsEn::passwordResetSuccessful() const {
    return QStringLiteral("Password reset successfully. You can now log in.");
}

// Sync.
QString AppLocalizationsEn::syncedWithCloud() const {
    // The check mark is a non-ASCII character inside the literal, so the source must stay saved in
    // the encoding the compiler expects (UTF-8 by default in Qt builds), or the sign comes out
    // garbled.
    return QStringLiteral("Synced with cloud ✓");
}
QString AppLocalizationsEn::cloudSessionExpired() const {
    return QStringLiteral("Cloud session expired. Please log in again.");
}
// The count comes first and each phrase starts with a space, so the parts join without further
// spacing. A singular count of 1 gives "1 local entry merged with cloud."; a plural count of 4
// gives "4 local entries merged with cloud."
QString AppLocalizationsEn::mergedEntries(int count) const {
    // The parentheses around the choice are needed because + binds tighter than == and ?:. Without
    // them the number would be joined to the result of pluralForm() before the comparison.
    // QString::number() adds no thousands separators, so 1200 appears as "1200".
    return QString::number(count) + (pluralForm(count) == PluralForm::Singular
                                         ? QStringLiteral(" local entry merged with cloud.")
                                         : QStringLiteral(" local entries merged with cloud."));
}

QString AppLocalizationsEn::syncFailed() const {
    return QStringLiteral("Sync failed");
}
QString AppLocalizationsEn::syncKeepsChanging() const {
    return QStringLiteral("Another device kept changing the cloud vault while this one synced.");
}
// Tells the user that the cloud's changes were held back, so it is true only if the sync stops
// before touching the local vault when the backup cannot be written.
QString AppLocalizationsEn::syncCopyNotKept() const {
    return QStringLiteral("No backup of this device's vault could be kept, so the changes from "
                          "the cloud were not applied.");
}
// The leading space belongs to the text: it is worded as a suffix, so a name such as "Mail"
// becomes "Mail (other device)" when this is appended directly.
QString AppLocalizationsEn::conflictMark() const {
    return QStringLiteral(" (other device)");
}
QString AppLocalizationsEn::removeEntriesTitle() const {
    return QStringLiteral("Remove entries?");
}
// Builds a statement with the count followed by a question that is the same for both forms. For a
// plural count of 3 it starts "The cloud vault lacks 3 entries that are on this device." and then
// asks whether to remove or keep them. The promise of a kept backup has to be honoured by the
// removal code.
QString AppLocalizationsEn::removeEntriesContent(int count) const {
    // The singular text has its 1 written in, so it is correct only while pluralForm() gives
    // Singular for 1 alone. The call to arg() binds to the plural literal only; applied to the
    // whole choice, it would find no %1 in the singular text and Qt would print a warning.
    return (pluralForm(count) == PluralForm::Singular
                ? QStringLiteral("The cloud vault lacks 1 entry that is on this device.")
                : QStringLiteral("The cloud vault lacks %1 entries that are on this device.")
                      .arg(count)) +
           QStringLiteral(" Remove them here as well (a backup of this device's vault is kept), "
                          "or keep them and upload them again?");
}
QString AppLocalizationsEn::removeButton() const {
    return QStringLiteral("Remove");
}
QString AppLocalizationsEn::keepEntries() const {
    return QStringLiteral("Keep them");
}

// Local vault.
QString AppLocalizationsEn::vaultSaveFailed() const {
    return QStringLiteral("Your changes could not be saved to the secure store.");
}
// Describes a vault that was read but made no sense: the old data is set aside and a fresh vault
// takes its place. storedVaultUnavailable() is for the different case where nothing is replaced
// and a later attempt may still succeed.
QString AppLocalizationsEn::vaultUnreadable() const {
    return QStringLiteral("The stored vault could not be read. It was kept as a backup in the "
                          "keyring, and a new vault was started.");
}
// Means there is nothing to ask the user with, whereas verificationFailed() means that the check
// took place and did not succeed.
QString AppLocalizationsEn::verificationUnavailable() const {
    return QStringLiteral("No user verification service is available.");
}
QString AppLocalizationsEn::verificationFailed() const {
    return QStringLiteral("User verification failed.");
}

// Unlock gate.
QString AppLocalizationsEn::unlockReason() const {
    return QStringLiteral("Unlock Kestrim Auth to access your 2FA codes");
}
QString AppLocalizationsEn::authenticationRequired() const {
    return QStringLiteral("Authentication required");
}
QString AppLocalizationsEn::verifyIdentity() const {
    return QStringLiteral("Verify your identity");
}
QString AppLocalizationsEn::unlockToViewCodes() const {
    return QStringLiteral("Unlock to view your 2FA codes");
}
QString AppLocalizationsEn::authenticate() const {
    return QStringLiteral("Authenticate");
}

// Home screen.
QString AppLocalizationsEn::emptyVaultKeys() const {
    // Quotes the shortcut and the button label in plain text. Changing either the key binding or
    // addAccount() leaves this sentence pointing at something that no longer exists, so edit them
    // together.
    return QStringLiteral("Press Ctrl+N or the Add Account button to add one.");
}
QString AppLocalizationsEn::accountList() const {
    return QStringLiteral("Accounts");
}
QString AppLocalizationsEn::scrollBar() const {
    return QStringLiteral("Scroll bar");
}
QString AppLocalizationsEn::exportReason() const {
    return QStringLiteral("Confirm it is you to save your accounts' secret keys to a file.");
}
// Counterpart to exportReason() for devices that cannot verify the user. It announces that no
// question will be asked, so it is wrong on a path where verification does run.
QString AppLocalizationsEn::exportWithoutVerification() const {
    return QStringLiteral(
        "This device offers no user verification, so the file is written without asking.");
}
// Mentions the + sign by its look, while emptyVaultKeys() describes the same step for keyboard
// use. A new icon on the button means a change here.
QString AppLocalizationsEn::emptyVault() const {
    return QStringLiteral("Vault is empty. Tap + to add your first account.");
}
QString AppLocalizationsEn::lightMode() const {
    return QStringLiteral("Light mode");
}
QString AppLocalizationsEn::darkMode() const {
    return QStringLiteral("Dark mode");
}
QString AppLocalizationsEn::cloudSync() const {
    return QStringLiteral("Cloud Sync");
}

// Holds the same words as lightMode() but as a separate literal, as do the other two spoken
// variants below. Rewording a visible label therefore does not change its spoken form; check both.
QString AppLocalizationsEn::lightModeSpoken() const {
    return QStringLiteral("Light mode");
}
QString AppLocalizationsEn::darkModeSpoken() const {
    return QStringLiteral("Dark mode");
}
QString AppLocalizationsEn::cloudSyncSpoken() const {
    return QStringLiteral("Cloud Sync");
}
QString AppLocalizationsEn::back() const {
    return QStringLiteral("Back");
}
QString AppLocalizationsEn::showPassword() const {
    return QStringLiteral("Show password");
}
QString AppLocalizationsEn::hidePassword() const {
    return QStringLiteral("Hide password");
}
// Joins the parts of a card into one sentence, with commas as pauses. "Mail", "ann", "123456" and
// 12 seconds give "Mail, ann, code 123456, 12 seconds left". The code is inserted exactly as
// passed, so any grouping of its digits is up to the caller.
QString AppLocalizationsEn::cardSpoken(const QString& displayName, const QString& username,
                                       const QString& code, int secondsLeft) const {
    // An empty user name is dropped together with its separator. Otherwise an entry with only a
    // display name would read "Mail, , code 123456" instead of "Mail, code 123456".
    const QString who =
        username.isEmpty() ? displayName : displayName + QStringLiteral(", ") + username;
    // The unit is chosen from the same number that is shown, so a singular 1 ends in "1 second
    // left". The value is not clamped; a negative number would appear with its minus sign.
    return who + QStringLiteral(", code ") + code + QStringLiteral(", ") +
           QString::number(secondsLeft) +
           (pluralForm(secondsLeft) == PluralForm::Singular ? QStringLiteral(" second left")
                                                            : QStringLiteral(" seconds left"));
}
// Carries no remaining time, unlike cardSpoken(), and adds the code unchanged: "654321" gives
// "Next code 654321".
QString AppLocalizationsEn::nextCodeSpoken(const QString& code) const {
    return QStringLiteral("Next code ") + code;
}

// Token card.
QString AppLocalizationsEn::nextCode() const {
    return QStringLiteral("next");
}
QString AppLocalizationsEn::codeCopied() const {
    return QStringLiteral("Code copied!");
}
QString AppLocalizationsEn::deleteEntryTitle() const {
    return QStringLiteral("Delete Entry");
}
QString AppLocalizationsEn::cannotBeUndone() const {
    return QStringLiteral("This action cannot be undone.");
}

// Entry dialog.
QString AppLocalizationsEn::addAccount() const {
    return QStringLiteral("Add Account");
}
QString AppLocalizationsEn::editEntry() const {
    return QStringLiteral("Edit Entry");
}
QString AppLocalizationsEn::serviceName() const {
    return QStringLiteral("Service Name");
}
QString AppLocalizationsEn::usernameOrEmail() const {
    return QStringLiteral("Username / Email");
}
QString AppLocalizationsEn::usernameHint() const {
    return QStringLiteral("e.g. user@example.com");
}
QString AppLocalizationsEn::domain() const {
    return QStringLiteral("Domain");
}
QString AppLocalizationsEn::domainHint() const {
    return QStringLiteral("e.g. example.com");
}
QString AppLocalizationsEn::secretKey() const {
    return QStringLiteral("Secret Key");
}
QString AppLocalizationsEn::advanced() const {
    return QStringLiteral("Advanced");
}
QString AppLocalizationsEn::algorithm() const {
    return QStringLiteral("Algorithm");
}
QString AppLocalizationsEn::digits() const {
    return QStringLiteral("Digits");
}
QString AppLocalizationsEn::periodSeconds() const {
    return QStringLiteral("Period (s)");
}
QString AppLocalizationsEn::save() const {
    return QStringLiteral("Save");
}

// Cloud account screen.
QString AppLocalizationsEn::login() const {
    return QStringLiteral("Login");
}
QString AppLocalizationsEn::signUp() const {
    return QStringLiteral("Sign Up");
}
QString AppLocalizationsEn::loginHint() const {
    return QStringLiteral("Sign in to sync your vault across devices.");
}
QString AppLocalizationsEn::signUpHint() const {
    return QStringLiteral("Create an account to back up and sync your 2FA entries.");
}
QString AppLocalizationsEn::password() const {
    return QStringLiteral("Password");
}
QString AppLocalizationsEn::forgotPassword() const {
    return QStringLiteral("Forgot Password?");
}
QString AppLocalizationsEn::createAccount() const {
    return QStringLiteral("Create Account");
}

// Password reset.
QString AppLocalizationsEn::resetPassword() const {
    return QStringLiteral("Reset Password");
}
QString AppLocalizationsEn::resetPasswordWarning() const {
    // The line break inside the literal puts the warning on its own line. The loss of the cloud
    // vault is the part the user must see before asking for a token, so keep it in the text when
    // shortening.
    return QStringLiteral("A reset token will be sent to your email.\n"
                          "Warning: your cloud vault will be permanently cleared.");
}
QString AppLocalizationsEn::sendToken() const {
    return QStringLiteral("Send Token");
}
QString AppLocalizationsEn::enterResetToken() const {
    return QStringLiteral("Enter reset token from email");
}

// End-to-end encryption.
QString AppLocalizationsEn::endToEndEncrypted() const {
    return QStringLiteral("End-to-end encrypted");
}
// The opposite state to endToEndEncrypted(). Showing the wrong one of the two misinforms the user
// about who can read the vault.
QString AppLocalizationsEn::serviceCanReadVault() const {
    return QStringLiteral("Not end-to-end encrypted: the cloud service can read this vault");
}
QString AppLocalizationsEn::endToEndOfferTitle() const {
    return QStringLiteral("Turn on end-to-end encryption?");
}
// Lists what the user agrees to: other devices must sign in again, and older app versions stop
// syncing. If the switch gains or loses a consequence, this text has to follow, since the decision
// rests on it.
QString AppLocalizationsEn::endToEndOfferContent() const {
    return QStringLiteral(
        "Your cloud vault will be sealed on this device with a key that only your password opens, "
        "so the cloud service can no longer read it. Other devices signed in to this account must "
        "sign in again, and devices with an older version of the app can no longer sync.");
}
QString AppLocalizationsEn::turnOn() const {
    return QStringLiteral("Turn on");
}
QString AppLocalizationsEn::notNow() const {
    return QStringLiteral("Not now");
}
QString AppLocalizationsEn::endToEndTurnedOn() const {
    return QStringLiteral("End-to-end encryption is on.");
}
// Asks for a new login like cloudSessionExpired(), but gives a different cause: another device
// turned encryption on. Using the expiry text here would leave the user without a reason for the
// sudden logout.
QString AppLocalizationsEn::accountMovedToEndToEnd() const {
    return QStringLiteral("This account is now end-to-end encrypted (turned on from another "
                          "device). Please log in again to keep syncing.");
}

// Cloud menu.
QString AppLocalizationsEn::cloudSyncActive() const {
    return QStringLiteral("Cloud Sync active");
}
QString AppLocalizationsEn::forceSync() const {
    return QStringLiteral("Force Sync");
}
QString AppLocalizationsEn::changePassword() const {
    return QStringLiteral("Change Password");
}
QString AppLocalizationsEn::logout() const {
    return QStringLiteral("Logout");
}
QString AppLocalizationsEn::deleteAccount() const {
    return QStringLiteral("Delete Account");
}
// Derived from the menu label, so it reads "Delete Account?" and follows a rewording of
// deleteAccount() automatically. A label that already ended in a question mark would get a second
// one.
QString AppLocalizationsEn::deleteAccountContent() const {
    return deleteAccount() + u'?';
}
QString AppLocalizationsEn::confirmNewPassword() const {
    return QStringLiteral("Confirm New Password");
}
QString AppLocalizationsEn::passwordChanged() const {
    return QStringLiteral("Password changed successfully.");
}

// Cloud copy that this device cannot read.
QString AppLocalizationsEn::cloudVaultUnreadable() const {
    // Promises that uploads are paused, so the sync code must not write to the cloud until the
    // user has made a choice. replaceCloudCopyContent() then explains what replacing costs.
    return QStringLiteral("The cloud copy cannot be read with this password. Nothing is uploaded "
                          "until you decide what happens to it.");
}
QString AppLocalizationsEn::replaceCloudCopy() const {
    return QStringLiteral("Replace cloud copy");
}
QString AppLocalizationsEn::replaceCloudCopyTitle() const {
    return QStringLiteral("Replace the cloud copy with this device's vault?");
}
// States the one irreversible effect: accounts held only by the cloud copy disappear. They cannot
// be listed for the user beforehand, because that copy cannot be read.
QString AppLocalizationsEn::replaceCloudCopyContent() const {
    return QStringLiteral("The cloud copy cannot be read with this password. Replacing it uploads "
                          "this device's vault, and accounts that only the cloud copy holds are "
                          "lost.");
}
QString AppLocalizationsEn::replaceButton() const {
    return QStringLiteral("Replace");
}

// Failed requests.
QString AppLocalizationsEn::noCloudService() const {
    return QStringLiteral("No cloud service is set up.");
}
QString AppLocalizationsEn::cloudStoppedAnswering() const {
    return QStringLiteral("The cloud service stopped answering.");
}
QString AppLocalizationsEn::cloudTooSlow() const {
    return QStringLiteral("The cloud service is answering too slowly.");
}
QString AppLocalizationsEn::insecureRedirect() const {
    return QStringLiteral("The cloud service redirected to an insecure address.");
}
QString AppLocalizationsEn::replyTooLarge() const {
    return QStringLiteral("The cloud service sent a reply that is too large.");
}
QString AppLocalizationsEn::replyNotUnderstood() const {
    return QStringLiteral("The cloud service sent a reply that cannot be understood.");
}
// The detail is appended as it is, in whatever language it arrives, and no full stop is added
// after it. An empty detail leaves the sentence ending in a colon and a space.
QString AppLocalizationsEn::cannotReachCloud(const QString& detail) const {
    return QStringLiteral("Cannot reach the cloud service: ") + detail;
}
// Built like cannotReachCloud(), with the same open ending, but it blames the secure connection
// and not the reachability of the service.
QString AppLocalizationsEn::secureConnectionFailed(const QString& detail) const {
    return QStringLiteral("The secure connection to the cloud service failed: ") + detail;
}

// Backup, plain export and QR code.
QString AppLocalizationsEn::backupMenu() const {
    // The ellipsis is the single character U+2026, not three dots, as in the other labels that end
    // this way. Code or tests that compare the text must use the same character.
    return QStringLiteral("Save encrypted backup…");
}
QString AppLocalizationsEn::backupTitle() const {
    return QStringLiteral("Encrypted backup");
}
QString AppLocalizationsEn::backupExplanation() const {
    return QStringLiteral(
        "All accounts go into one file, encrypted with a password you choose now. Without this "
        "password the backup cannot be opened, and nobody can recover it for you.");
}
QString AppLocalizationsEn::backupPassword() const {
    return QStringLiteral("Backup password");
}
QString AppLocalizationsEn::repeatBackupPassword() const {
    return QStringLiteral("Repeat the password");
}
QString AppLocalizationsEn::backupPasswordEmpty() const {
    return QStringLiteral("Enter a password for the backup.");
}
QString AppLocalizationsEn::passwordsDoNotMatch() const {
    return QStringLiteral("The passwords do not match.");
}
QString AppLocalizationsEn::saveBackup() const {
    return QStringLiteral("Save backup…");
}
// The second sentence is a promise about the writing code: it holds only if an existing file is
// replaced after the new content has been written completely, never truncated first.
// exportFailed() makes the same promise.
QString AppLocalizationsEn::backupFailed() const {
    return QStringLiteral(
        "The backup could not be saved. An existing file of that name is unchanged.");
}
// Follows Qt's file filter format, a description and then the pattern in parentheses. The words
// can be reworded freely, but "(*.kestrim)" does the matching and must keep its form and agree
// with the extension used when saving.
QString AppLocalizationsEn::backupFileFilter() const {
    return QStringLiteral("Kestrim Auth backups (*.kestrim)");
}
QString AppLocalizationsEn::exportLinksMenu() const {
    return QStringLiteral("Export as plain text…");
}
QString AppLocalizationsEn::exportLinksTitle() const {
    return QStringLiteral("Export without encryption?");
}
// Warns that the export contains readable keys and points to the encrypted backup as the copy to
// keep. backupExplanation() carries the opposite caution: there, a lost password makes the file
// useless.
QString AppLocalizationsEn::exportLinksWarning() const {
    return QStringLiteral(
        "The file will hold the secret key of every account as readable text. Anyone who gets hold "
        "of it can create your codes. Keep it only where nobody else can read it and delete it as "
        "soon as you no longer need it. For a copy to keep, use the encrypted backup.");
}
QString AppLocalizationsEn::exportUnprotected() const {
    return QStringLiteral("Export unprotected");
}
QString AppLocalizationsEn::exportFailed() const {
    return QStringLiteral(
        "The file could not be written. An existing file of that name is unchanged.");
}
// Another description with its pattern built in; only the part before the parentheses is free
// text.
QString AppLocalizationsEn::textFileFilter() const {
    return QStringLiteral("Text files (*.txt)");
}
QString AppLocalizationsEn::showAsQr() const {
    return QStringLiteral("Show as QR code");
}
QString AppLocalizationsEn::showQrTitle() const {
    return QStringLiteral("Show the secret as a QR code?");
}
QString AppLocalizationsEn::showQrWarning() const {
    return QStringLiteral("Anyone who sees or photographs the code can create this account's "
                          "codes. Show it only where nobody is watching.");
}
QString AppLocalizationsEn::showButton() const {
    return QStringLiteral("Show");
}
QString AppLocalizationsEn::showQrReason() const {
    return QStringLiteral("Confirm it is you to show an account's secret key.");
}
QString AppLocalizationsEn::waitingForVerification() const {
    return QStringLiteral("Waiting for verification…");
}
// Tells the user that the code vanishes when the window loses focus, so the dialog's focus
// handling has to match this wording.
QString AppLocalizationsEn::qrScanHint() const {
    return QStringLiteral("Scan the code with the authenticator app on your phone. It is hidden as "
                          "soon as this window loses focus.");
}
// Shown in place of a check by the user, like exportWithoutVerification(), but about displaying a
// code and not writing a file.
QString AppLocalizationsEn::qrShownWithoutVerification() const {
    return QStringLiteral(
        "This device offers no user verification, so the code is shown without asking.");
}
// Combines two causes, a missing key and one too long for the code, so the user has to look at the
// entry to find out which applies.
QString AppLocalizationsEn::qrNotPossible() const {
    return QStringLiteral(
        "This account cannot be shown as a QR code: its secret key is missing or too long.");
}
QString AppLocalizationsEn::qrCodeImage() const {
    return QStringLiteral("QR code with the account's secret");
}
QString AppLocalizationsEn::done() const {
    return QStringLiteral("Done");
}
// The file name is joined on unchanged and a full stop follows directly: "a.kestrim" gives "Backup
// saved as a.kestrim."
QString AppLocalizationsEn::backupSaved(const QString& fileName) const {
    return QStringLiteral("Backup saved as ") + fileName + u'.';
}
// Reports the result in one or two sentences. With 3 exported and 0 left out it returns "3
// accounts exported."; with 1 and 2 it returns "1 account exported. 2 accounts without a usable
// secret key were left out."
QString AppLocalizationsEn::linksExported(int exported, int leftOut) const {
    QString text = QString::number(exported) + (pluralForm(exported) == PluralForm::Singular
                                                    ? QStringLiteral(" account exported.")
                                                    : QStringLiteral(" accounts exported."));
    // The second sentence appears only for a positive number, so a complete export does not
    // mention left-out accounts. It runs its own plural choice, because the two counts are
    // independent, and puts a space first to separate the sentences.
    if (leftOut > 0)
        text += u' ' + QString::number(leftOut) +
                (pluralForm(leftOut) == PluralForm::Singular
                     ? QStringLiteral(" account without a usable secret key was left out.")
                     : QStringLiteral(" accounts without a usable secret key were left out."));
    return text;
}

// Stored vault that cannot be read right now.
QString AppLocalizationsEn::storedVaultUnavailable() const {
    // Says that saving is suspended, not merely that reading failed. This matters because writing
    // while the stored accounts are out of reach could overwrite them.
    return QStringLiteral("Your saved accounts cannot be read right now (is the keyring locked?). "
                          "Nothing is saved until they can be read.");
}
QString AppLocalizationsEn::tryAgain() const {
    return QStringLiteral("Try again");
}

// Describes a save that is still being retried, in contrast to vaultSaveFailed(), which reports a
// failure without announcing another attempt.
QString AppLocalizationsEn::unsavedChanges() const {
    return QStringLiteral("Changes not saved yet: the secure store does not take them. "
                          "Trying again…");
}
QString AppLocalizationsEn::quitUnsavedTitle() const {
    return QStringLiteral("Quit without saving?");
}
QString AppLocalizationsEn::quitUnsavedContent() const {
    return QStringLiteral("Some changes could not be saved to the secure store yet. They are lost "
                          "if you quit now.");
}
QString AppLocalizationsEn::quitAnyway() const {
    return QStringLiteral("Quit anyway");
}

// Importing accounts.
QString AppLocalizationsEn::importFromFile() const {
    return QStringLiteral("Import from file…");
}
QString AppLocalizationsEn::pasteLinkOrQr() const {
    return QStringLiteral("Paste link or QR code");
}
QString AppLocalizationsEn::scanScreen() const {
    return QStringLiteral("Scan the screen");
}
QString AppLocalizationsEn::scanningScreen() const {
    return QStringLiteral("Scanning the screen…");
}
QString AppLocalizationsEn::importAccounts() const {
    return QStringLiteral("Import accounts");
}
QString AppLocalizationsEn::importButton() const {
    return QStringLiteral("Import");
}
QString AppLocalizationsEn::alreadyInVault() const {
    return QStringLiteral("Already in the vault");
}
QString AppLocalizationsEn::cannotBeImported() const {
    return QStringLiteral("Cannot be imported");
}
QString AppLocalizationsEn::importFileEncrypted() const {
    return QStringLiteral("This file is encrypted. Enter the password it was exported with.");
}
QString AppLocalizationsEn::wrongImportPassword() const {
    return QStringLiteral("Wrong password.");
}
QString AppLocalizationsEn::openFile() const {
    return QStringLiteral("Open");
}
// For content that matches no known export. importMalformed() is for a recognized format with
// damaged content, and importUnsupportedVersion() for one that is too new, so the order of checks
// in the reader decides which text appears.
QString AppLocalizationsEn::importUnrecognized() const {
    return QStringLiteral("This file is not an export that Kestrim Auth can read.");
}
// "Nothing was imported" requires that a damaged file be rejected as a whole; keeping the entries
// read before the damage would make this text false.
QString AppLocalizationsEn::importMalformed() const {
    return QStringLiteral("The file is damaged or incomplete. Nothing was imported.");
}
QString AppLocalizationsEn::importUnsupportedVersion() const {
    return QStringLiteral(
        "This file was written by a newer version of its app and cannot be read.");
}
QString AppLocalizationsEn::importUnsupportedEncryption() const {
    return QStringLiteral("Encrypted Bitwarden exports cannot be read. Export as unencrypted JSON "
                          "instead, and delete that file after the import.");
}
QString AppLocalizationsEn::importFileNotFound() const {
    return QStringLiteral("The file could not be found.");
}
QString AppLocalizationsEn::importFileTooLarge() const {
    return QStringLiteral("The file is too large to be an export of accounts.");
}
QString AppLocalizationsEn::importReadFailed() const {
    return QStringLiteral("The file could not be read.");
}
QString AppLocalizationsEn::noQrCodeFound() const {
    return QStringLiteral("No QR code found.");
}
QString AppLocalizationsEn::nothingToImport() const {
    return QStringLiteral("Nothing that can be imported was found.");
}
QString AppLocalizationsEn::clipboardHasNothing() const {
    return QStringLiteral("The clipboard holds no account link and no picture.");
}
QString AppLocalizationsEn::screenCaptureFailed() const {
    return QStringLiteral("The screen could not be captured.");
}
QString AppLocalizationsEn::dropToImport() const {
    return QStringLiteral("Drop to import");
}
// Holds only the description, without a pattern in parentheses, unlike backupFileFilter() and
// textFileFilter(). The same goes for allFilesFilter(). Code that builds a Qt file filter from
// them has to add the patterns itself.
QString AppLocalizationsEn::importFileFilter() const {
    return QStringLiteral("Account exports and QR code pictures");
}
QString AppLocalizationsEn::allFilesFilter() const {
    return QStringLiteral("All files");
}
// HOTP codes depend on a counter that advances with each use, not on the clock, so they cannot be
// treated as time-based entries. This and the following reasons are short phrases without a full
// stop, so keep new ones in that style.
QString AppLocalizationsEn::skipHotp() const {
    return QStringLiteral("Counter-based (HOTP) codes are not supported");
}
QString AppLocalizationsEn::skipOtherKind() const {
    return QStringLiteral("Not a standard time-based code (Steam, for example)");
}
QString AppLocalizationsEn::skipUnknownAlgorithm() const {
    return QStringLiteral("Unsupported algorithm");
}
// Does not say which lengths are accepted, so the supported range can change without an edit here.
// The same is true of skipUnknownAlgorithm() and skipInvalidPeriod().
QString AppLocalizationsEn::skipUnsupportedDigits() const {
    return QStringLiteral("Unsupported code length");
}
QString AppLocalizationsEn::skipInvalidPeriod() const {
    return QStringLiteral("Invalid code period");
}
// Separate from skipInvalidSecret(): here the key is absent, there one is present but unusable.
QString AppLocalizationsEn::skipMissingSecret() const {
    return QStringLiteral("No secret key");
}
QString AppLocalizationsEn::skipInvalidSecret() const {
    return QStringLiteral("Invalid secret key");
}
QString AppLocalizationsEn::skipBroken() const {
    return QStringLiteral("Damaged or incomplete entry");
}
// Forms a complete sentence with a full stop, such as "5 accounts added.", for use after the
// import.
QString AppLocalizationsEn::accountsAdded(int count) const {
    return QString::number(count) + (pluralForm(count) == PluralForm::Singular
                                         ? QStringLiteral(" account added.")
                                         : QStringLiteral(" accounts added."));
}
// Same structure as accountsAdded() but without the full stop, so 5 gives "5 accounts found". It
// counts what was detected, which can be more than what is added in the end.
QString AppLocalizationsEn::accountsFound(int count) const {
    return QString::number(count) + (pluralForm(count) == PluralForm::Singular
                                         ? QStringLiteral(" account found")
                                         : QStringLiteral(" accounts found"));
}

} // namespace kestrim
