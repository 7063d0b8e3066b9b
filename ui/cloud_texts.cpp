/*
 * Maps the cloud layer's failure reasons, error codes and message keys to catalogue texts. A
 * caller first checks whether the request went through: if not, apiFailureText explains why; if
 * so, apiError or apiMsg words what the service replied. The functions keep no state.
 */
#include "ui/cloud_texts.h"

#include "l10n/app_localizations.h"

namespace kestrim {

// The switch has no default, so a compiler can warn when a new ApiFailure value is not handled;
// until then such a value falls through to the result's own error text.
QString apiFailureText(const ApiResult& result, const AppLocalizations& texts) {
    switch (result.failure) {
    case ApiFailure::None:
        return QString();
    case ApiFailure::NoService:
        return texts.noCloudService();
    case ApiFailure::Unreachable:
        return texts.cannotReachCloud(result.detail);
    case ApiFailure::SecureConnection:
        return texts.secureConnectionFailed(result.detail);
    case ApiFailure::Stalled:
        return texts.cloudStoppedAnswering();
    case ApiFailure::TooSlow:
        return texts.cloudTooSlow();
    case ApiFailure::InsecureRedirect:
        return texts.insecureRedirect();
    case ApiFailure::TooLarge:
        return texts.replyTooLarge();
    case ApiFailure::NotJson:
    case ApiFailure::NotObject:
        return texts.replyNotUnderstood();
    }
    return result.error;
}

// Codes are compared exactly, case included. Besides the service's codes this also receives those
// resetEndToEnd makes up, so "pass_too_short" and "invalid_request" must stay in the list.
QString apiError(const std::optional<QString>& code, const AppLocalizations& texts) {
    if (!code)
        return texts.unknownError();
    if (*code == u"account_locked")
        return texts.accountLocked();
    if (*code == u"rate_limit")
        return texts.tooManyRequests();
    if (*code == u"pass_too_short")
        return texts.passwordTooShort();
    if (*code == u"email_exists")
        return texts.emailAlreadyRegistered();
    if (*code == u"invalid_creds")
        return texts.incorrectCredentials();
    if (*code == u"not_verified")
        return texts.emailNotVerified();
    if (*code == u"email_not_found")
        return texts.emailNotFound();
    if (*code == u"invalid_token")
        return texts.invalidResetToken();
    if (*code == u"invalid_email")
        return texts.invalidEmail();
    if (*code == u"vault_too_large")
        return texts.vaultTooLarge();
    if (*code == u"request_too_large")
        return texts.requestTooLarge();
    if (*code == u"server_busy")
        return texts.serviceBusy();
    if (*code == u"server_error")
        return texts.serviceError();
    if (*code == u"not_found")
        return texts.serviceNotFound();
    if (*code == u"invalid_request")
        return texts.requestNotUnderstood();
    if (*code == u"unknown_action")
        return texts.actionNotOffered();
    if (*code == u"account_upgraded")
        return texts.accountMovedToEndToEnd();
    if (*code == u"vault_unreadable")
        return texts.cloudVaultUnreadable();
    return *code;
}

// Unlike apiError, a missing key gives an empty text and not a general one, because a reply
// without a message is no error. An unlisted key is returned as it came.
QString apiMsg(const std::optional<QString>& key, const AppLocalizations& texts) {
    if (!key)
        return QString();
    if (*key == u"reg_success")
        return texts.registrationSuccessful();
    if (*key == u"reset_sent")
        return texts.resetTokenSent();
    // submitReset passes this key itself, so the branch must stay even if no reply contains it.
    if (*key == u"reset_success")
        return texts.passwordResetSuccessful();
    return *key;
}

} // namespace kestrim
