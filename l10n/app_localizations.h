#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>

namespace kestrim {

// Every parameterless text of the catalogue, by accessor name, grouped by where it shows.
// The list declares the accessors and feeds allTexts(), so the two can never drift apart.
// Each catalogue defines one function per name.
#define KESTRIM_L10N_TEXTS(X)                                                                      \
    /* Shared by several screens. */                                                               \
    X(cancel)                                                                                      \
    X(deleteButton)                                                                                \
    X(confirm)                                                                                     \
    X(email)                                                                                       \
    X(enterNewPassword)                                                                            \
    X(passwordTooShort)                                                                            \
    /* Window title and word mark; a name, the same in both languages. */                          \
    X(appTitle)                                                                                    \
    /* Service error codes (apiError). */                                                          \
    X(accountLocked)                                                                               \
    X(tooManyRequests)                                                                             \
    X(emailAlreadyRegistered)                                                                      \
    X(incorrectCredentials)                                                                        \
    X(emailNotVerified)                                                                            \
    X(emailNotFound)                                                                               \
    X(invalidResetToken)                                                                           \
    X(invalidEmail)                                                                                \
    X(vaultTooLarge)                                                                               \
    X(requestTooLarge)                                                                             \
    X(serviceBusy)                                                                                 \
    X(serviceError)                                                                                \
    X(serviceNotFound)                                                                             \
    X(requestNotUnderstood)                                                                        \
    X(actionNotOffered)                                                                            \
    X(unknownError)                                                                                \
    /* Service message keys (apiMsg). */                                                           \
    X(registrationSuccessful)                                                                      \
    X(resetTokenSent)                                                                              \
    X(passwordResetSuccessful)                                                                     \
    /* Sync messages. */                                                                           \
    X(syncedWithCloud)                                                                             \
    X(cloudSessionExpired)                                                                         \
    X(cloudVaultUnreadable)                                                                        \
    X(replaceCloudCopy)                                                                            \
    X(replaceCloudCopyTitle)                                                                       \
    X(replaceCloudCopyContent)                                                                     \
    X(replaceButton)                                                                               \
    X(syncFailed)                                                                                  \
    X(syncKeepsChanging)                                                                           \
    X(syncCopyNotKept)                                                                             \
    X(conflictMark)                                                                                \
    X(removeEntriesTitle)                                                                          \
    X(removeButton)                                                                                \
    X(keepEntries)                                                                                 \
    X(endToEndEncrypted)                                                                           \
    X(serviceCanReadVault)                                                                         \
    X(endToEndOfferTitle)                                                                          \
    X(endToEndOfferContent)                                                                        \
    X(turnOn)                                                                                      \
    X(notNow)                                                                                      \
    X(endToEndTurnedOn)                                                                            \
    X(accountMovedToEndToEnd)                                                                      \
    /* Failed requests (the ones with the transport's own words are functions below). */           \
    X(noCloudService)                                                                              \
    X(cloudStoppedAnswering)                                                                       \
    X(cloudTooSlow)                                                                                \
    X(insecureRedirect)                                                                            \
    X(replyTooLarge)                                                                               \
    X(replyNotUnderstood)                                                                          \
    /* Local vault messages. */                                                                    \
    X(vaultSaveFailed)                                                                             \
    X(vaultUnreadable)                                                                             \
    X(storedVaultUnavailable)                                                                      \
    X(tryAgain)                                                                                    \
    X(unsavedChanges)                                                                              \
    X(quitUnsavedTitle)                                                                            \
    X(quitUnsavedContent)                                                                          \
    X(quitAnyway)                                                                                  \
    X(verificationUnavailable)                                                                     \
    X(verificationFailed)                                                                          \
    /* Unlock gate and the verification prompt. */                                                 \
    X(unlockReason)                                                                                \
    X(authenticationRequired)                                                                      \
    X(verifyIdentity)                                                                              \
    X(unlockToViewCodes)                                                                           \
    X(authenticate)                                                                                \
    /* Home screen; the tooltips are the same in both languages. */                                \
    X(emptyVault)                                                                                  \
    X(emptyVaultKeys)                                                                              \
    X(accountList)                                                                                 \
    X(scrollBar)                                                                                   \
    X(lightMode)                                                                                   \
    X(darkMode)                                                                                    \
    X(cloudSync)                                                                                   \
    /* What screen readers say for the app bar buttons (their tooltips stay as they are). */       \
    X(lightModeSpoken)                                                                             \
    X(darkModeSpoken)                                                                              \
    X(cloudSyncSpoken)                                                                             \
    X(back)                                                                                        \
    X(showPassword)                                                                                \
    X(hidePassword)                                                                                \
    /* Token card and its delete confirmation. */                                                  \
    X(nextCode)                                                                                    \
    X(codeCopied)                                                                                  \
    X(deleteEntryTitle)                                                                            \
    X(cannotBeUndone)                                                                              \
    /* Entry dialog; "Domain" and the two hints are the same in both languages. */                 \
    X(addAccount)                                                                                  \
    X(editEntry)                                                                                   \
    X(serviceName)                                                                                 \
    X(usernameOrEmail)                                                                             \
    X(usernameHint)                                                                                \
    X(domain)                                                                                      \
    X(domainHint)                                                                                  \
    X(secretKey)                                                                                   \
    X(advanced)                                                                                    \
    X(algorithm)                                                                                   \
    X(digits)                                                                                      \
    X(periodSeconds)                                                                               \
    X(save)                                                                                        \
    /* Backup, plain export and QR code. */                                                        \
    X(backupMenu)                                                                                  \
    X(backupTitle)                                                                                 \
    X(backupExplanation)                                                                           \
    X(backupPassword)                                                                              \
    X(repeatBackupPassword)                                                                        \
    X(backupPasswordEmpty)                                                                         \
    X(passwordsDoNotMatch)                                                                         \
    X(saveBackup)                                                                                  \
    X(backupFailed)                                                                                \
    X(backupFileFilter)                                                                            \
    X(exportLinksMenu)                                                                             \
    X(exportLinksTitle)                                                                            \
    X(exportLinksWarning)                                                                          \
    X(exportUnprotected)                                                                           \
    X(exportFailed)                                                                                \
    X(textFileFilter)                                                                              \
    X(showAsQr)                                                                                    \
    X(showQrTitle)                                                                                 \
    X(showQrWarning)                                                                               \
    X(showButton)                                                                                  \
    X(showQrReason)                                                                                \
    X(waitingForVerification)                                                                      \
    X(qrScanHint)                                                                                  \
    X(qrShownWithoutVerification)                                                                  \
    X(exportReason)                                                                                \
    X(exportWithoutVerification)                                                                   \
    X(qrNotPossible)                                                                               \
    X(qrCodeImage)                                                                                 \
    X(done)                                                                                        \
    /* Cloud account screen. */                                                                    \
    X(login)                                                                                       \
    X(signUp)                                                                                      \
    X(loginHint)                                                                                   \
    X(signUpHint)                                                                                  \
    X(password)                                                                                    \
    X(forgotPassword)                                                                              \
    X(createAccount)                                                                               \
    /* Password reset dialogs. */                                                                  \
    X(resetPassword)                                                                               \
    X(resetPasswordWarning)                                                                        \
    X(sendToken)                                                                                   \
    X(enterResetToken)                                                                             \
    /* Cloud menu, account deletion and password change. */                                        \
    X(cloudSyncActive)                                                                             \
    X(forceSync)                                                                                   \
    X(changePassword)                                                                              \
    X(logout)                                                                                      \
    X(deleteAccount)                                                                               \
    X(deleteAccountContent)                                                                        \
    X(confirmNewPassword)                                                                          \
    X(passwordChanged)                                                                             \
    /* Importing accounts: the app menu, the import dialog and its messages. */                    \
    X(importFromFile)                                                                              \
    X(pasteLinkOrQr)                                                                               \
    X(scanScreen)                                                                                  \
    X(scanningScreen)                                                                              \
    X(importAccounts)                                                                              \
    X(importButton)                                                                                \
    X(alreadyInVault)                                                                              \
    X(cannotBeImported)                                                                            \
    X(importFileEncrypted)                                                                         \
    X(wrongImportPassword)                                                                         \
    X(openFile)                                                                                    \
    X(importUnrecognized)                                                                          \
    X(importMalformed)                                                                             \
    X(importUnsupportedVersion)                                                                    \
    X(importUnsupportedEncryption)                                                                 \
    X(importFileNotFound)                                                                          \
    X(importFileTooLarge)                                                                          \
    X(importReadFailed)                                                                            \
    X(noQrCodeFound)                                                                               \
    X(nothingToImport)                                                                             \
    X(clipboardHasNothing)                                                                         \
    X(screenCaptureFailed)                                                                         \
    X(dropToImport)                                                                                \
    X(importFileFilter)                                                                            \
    X(allFilesFilter)                                                                              \
    X(skipHotp)                                                                                    \
    X(skipOtherKind)                                                                               \
    X(skipUnknownAlgorithm)                                                                        \
    X(skipUnsupportedDigits)                                                                       \
    X(skipInvalidPeriod)                                                                           \
    X(skipMissingSecret)                                                                           \
    X(skipInvalidSecret)                                                                           \
    X(skipBroken)

// The text catalogue of one language. Texts are constants compiled into the program.
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    // Canonical language name: "en" or "de".
    virtual QString localeName() const = 0;

#define KESTRIM_L10N_DECLARE(name) virtual QString name() const = 0;
    KESTRIM_L10N_TEXTS(KESTRIM_L10N_DECLARE)
#undef KESTRIM_L10N_DECLARE

    // Delete-entry confirmation: the display name in double quotation marks, a line break,
    // then cannotBeUndone().
    QString deleteEntryContent(const QString& displayName) const;

    // "<count> local entry/entries merged with cloud." in the catalogue's language.
    virtual QString mergedEntries(int count) const = 0;
    // Asks before a sync removes `count` entries of this device's vault.
    virtual QString removeEntriesContent(int count) const = 0;
    // A token card as a screen reader says it: "<name>, <user>, code <code>, <n> seconds left"
    // (the user left out when empty), and its next code when asked for the description.
    virtual QString cardSpoken(const QString& displayName, const QString& username,
                               const QString& code, int secondsLeft) const = 0;
    virtual QString nextCodeSpoken(const QString& code) const = 0;
    // "<count> account(s) added." and "<count> account(s) found" after and before an import.
    virtual QString accountsAdded(int count) const = 0;
    virtual QString accountsFound(int count) const = 0;
    // A request that failed on its way, followed by the transport's own words.
    virtual QString cannotReachCloud(const QString& detail) const = 0;
    virtual QString secureConnectionFailed(const QString& detail) const = 0;
    // "Backup saved as <file name>."
    virtual QString backupSaved(const QString& fileName) const = 0;
    // "<count> account(s) exported.", then how many were left out, when any.
    virtual QString linksExported(int exported, int leftOut) const = 0;

    // Every parameterless text as (accessor name, text), in declaration order.
    QList<std::pair<QString, QString>> allTexts() const;
};

// Languages with a catalogue, in order of preference; the first is the fallback.
QStringList supportedLanguages();

// The ISO 639 language code of a locale ("de" for de-AT, "C" for the C locale).
QString languageCode(const QLocale& locale);

// The catalogue for the locale's language (region and script are ignored). Throws
// std::invalid_argument for any language other than English or German.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale);

// Picks the language from preferred UI languages as QLocale::uiLanguages() lists them
// ("fr-FR", "de-AT", "en"): the first whose language is English or German decides; otherwise,
// also for an empty list, English. Returns "en" or "de".
QString chooseLanguage(const QStringList& preferredLanguages);
// chooseLanguage() over the operating system's preferred languages.
QString chooseSystemLanguage();

// Which form a text with a count takes. English and German share the rule for whole numbers:
// singular for exactly 1, plural for every other count (0 included).
enum class PluralForm { Singular, Plural };
PluralForm pluralForm(qint64 count);

// Installs Qt's own German translations of its standard controls (qtbase, qtdeclarative) into
// the application for "de"; for any other language removes those installed before and loads
// nothing. Needs a QCoreApplication. Returns whether translations were loaded.
bool installQtTranslations(const QString& languageCode);

} // namespace kestrim
