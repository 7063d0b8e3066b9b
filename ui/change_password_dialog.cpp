/*
 * Runs the dialog for a new password: open() empties the fields, confirm() checks length and then
 * equality and stays open with a message on failure, and closing reports through finished()
 * whether the password was accepted.
 */
#include "ui/change_password_dialog.h"

#include "l10n/app_localizations.h"

namespace kestrim {

ChangePasswordDialog::ChangePasswordDialog(const AppLocalizations& texts, QObject* parent)
    : QObject(parent)
    , m_texts(texts) {}

void ChangePasswordDialog::open() {
    setFields({}, {});
    m_errorText.clear();
    emit errorTextChanged();
    m_open = true;
}

void ChangePasswordDialog::setFields(const QString& newPassword, const QString& confirmation) {
    m_newPassword = newPassword;
    m_confirmation = confirmation;
    emit fieldsEdited();
}

bool ChangePasswordDialog::confirm() {
    if (!m_open)
        return false;
    // Characters as the user sees them: a letter outside the BMP counts once.
    if (m_newPassword.toUcs4().size() < kMinimumLength)
        m_errorText = m_texts.passwordTooShort();
    else if (m_confirmation != m_newPassword)
        m_errorText = m_texts.confirmNewPassword();
    else
        m_errorText.clear();
    emit errorTextChanged();
    if (!m_errorText.isEmpty())
        return false;
    close(true);
    return true;
}

void ChangePasswordDialog::cancel() {
    if (m_open)
        close(false);
}

// m_open is cleared before the signals, so a handler of closeRequested that calls cancel() does
// nothing and finished is emitted once per opening.
void ChangePasswordDialog::close(bool accepted) {
    m_open = false;
    emit closeRequested();
    emit finished(accepted);
}

} // namespace kestrim
