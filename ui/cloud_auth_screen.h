#pragma once

#include "cloud/api_client.h"
#include "cloud/sync_engine.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestrim {

class AppLocalizations;

// What a successful sign-in hands back: the e-mail address as sent (trimmed) and, for an account
// of the old protocol, the password exactly as typed; for an end-to-end account its proof and
// vault key instead.
struct SignInResult {
    QString email;
    QString password;
    QString proofHex = {};
    std::optional<e2e::Key> vaultKey = {};
    // An account of the old protocol on a service that offers end-to-end: the user is asked
    // whether to move it.
    bool endToEndOffered = false;

    CloudSession session() const { return {email, password, proofHex, vaultKey}; }
    friend bool operator==(const SignInResult&, const SignInResult&) = default;
};

// The cloud account page: sign-in and sign-up tabs, their banners, and the password reset flow
// that runs in two dialogs above the page. One object per opening of the page; the opener waits
// for closed() and then reads result().
//
// "Still shown" means: the object is alive (every flow holds a QPointer across its waits) and
// close() has not been called and no sign-in has succeeded.
class CloudAuthScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(CloudAuthScreenController)
    QML_UNCREATABLE("Made by the ScreenFactory")
    Q_PROPERTY(int tabs READ tabs NOTIFY tabsChanged)
    Q_PROPERTY(QString loginEmail READ loginEmail WRITE setLoginEmail NOTIFY loginEmailChanged)
    Q_PROPERTY(
        QString loginPassword READ loginPassword WRITE setLoginPassword NOTIFY loginPasswordChanged)
    Q_PROPERTY(
        QString registerEmail READ registerEmail WRITE setRegisterEmail NOTIFY registerEmailChanged)
    Q_PROPERTY(QString registerPassword READ registerPassword WRITE setRegisterPassword NOTIFY
                   registerPasswordChanged)
    Q_PROPERTY(bool hideLoginPassword READ hideLoginPassword WRITE setHideLoginPassword NOTIFY
                   hideLoginPasswordChanged)
    Q_PROPERTY(bool hideRegisterPassword READ hideRegisterPassword WRITE setHideRegisterPassword
                   NOTIFY hideRegisterPasswordChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // A banner shows while its text is set; a set text may be empty (a sign-up reply without a
    // message shows an empty success banner), hence the separate flags.
    Q_PROPERTY(bool errorShown READ errorShown NOTIFY errorTextChanged)
    Q_PROPERTY(QString errorText READ errorTextOrEmpty NOTIFY errorTextChanged)
    Q_PROPERTY(bool successShown READ successShown NOTIFY successTextChanged)
    Q_PROPERTY(QString successText READ successTextOrEmpty NOTIFY successTextChanged)
    // The password reset flow's fields and the dialog it has open.
    Q_PROPERTY(QString resetEmail READ resetEmail WRITE setResetEmail NOTIFY resetEmailChanged)
    Q_PROPERTY(QString resetToken READ resetToken WRITE setResetToken NOTIFY resetTokenChanged)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY newPasswordChanged)
    Q_PROPERTY(ResetDialog resetDialog READ resetDialog NOTIFY resetDialogChanged)

public:
    enum Tab { LoginTab = 0, SignUpTab = 1 };
    Q_ENUM(Tab)
    enum class ResetDialog { None, TokenRequest, Reset };
    Q_ENUM(ResetDialog)

    // Without a cloud service (`api` null) every request fails with a description saying so.
    CloudAuthScreen(const ApiClient* api, const AppLocalizations& texts, QObject* parent = nullptr);
    CloudAuthScreen(const ApiClient& api, const AppLocalizations& texts, QObject* parent = nullptr)
        : CloudAuthScreen(&api, texts, parent) {}
    ~CloudAuthScreen() override;

    int tabs() const { return m_tabs; }
    QString loginEmail() const { return m_loginEmail; }
    QString loginPassword() const { return m_loginPassword; }
    QString registerEmail() const { return m_registerEmail; }
    QString registerPassword() const { return m_registerPassword; }
    bool hideLoginPassword() const { return m_hideLoginPassword; }
    bool hideRegisterPassword() const { return m_hideRegisterPassword; }
    bool loading() const { return m_loading; }
    std::optional<QString> errorText() const { return m_errorText; }
    std::optional<QString> successText() const { return m_successText; }
    bool errorShown() const { return m_errorText.has_value(); }
    bool successShown() const { return m_successText.has_value(); }
    QString errorTextOrEmpty() const { return m_errorText.value_or(QString()); }
    QString successTextOrEmpty() const { return m_successText.value_or(QString()); }
    QString resetEmail() const { return m_resetEmail; }
    QString resetToken() const { return m_resetToken; }
    QString newPassword() const { return m_newPassword; }
    ResetDialog resetDialog() const { return m_resetDialog; }

    void setLoginEmail(const QString& value);
    void setLoginPassword(const QString& value);
    void setRegisterEmail(const QString& value);
    void setRegisterPassword(const QString& value);
    void setHideLoginPassword(bool hide);
    void setHideRegisterPassword(bool hide);
    void setResetEmail(const QString& value);
    void setResetToken(const QString& value);
    void setNewPassword(const QString& value);

    // False once the page has closed, by a sign-in or by the back arrow.
    bool isShown() const { return !m_closed; }
    // The sign-in result after a successful sign-in; nothing after the back arrow.
    std::optional<SignInResult> result() const { return m_result; }

    // The page's own request path: `action` followed by `fields`, nothing added.
    QCoro::Task<ApiResult> api(QString action, ApiFields fields) const;

    // A tab tap, also on the tab already shown: clears both banners and shows that tab.
    Q_INVOKABLE void selectTab(int index);
    // The back arrow: leaves the page without a result.
    Q_INVOKABLE void close();

    // Start the flows below without waiting (the buttons and the Enter key). Each does nothing
    // while `loading` is set.
    Q_INVOKABLE void login();
    // `register` is a C++ keyword, so the sign-up operation is called registerAccount here
    // and in QML.
    Q_INVOKABLE void registerAccount();
    // Opens the token request dialog with the Login e-mail, trimmed.
    Q_INVOKABLE void forgotPassword();

    // The token request dialog closed: with Send Token (yes) or in any other way (no).
    Q_INVOKABLE void requestDialogAnswer(bool yes);
    // Confirm in the reset dialog: one more reset_password request; the dialog stays open.
    Q_INVOKABLE void confirmReset();
    // The reset dialog closed in any way (Cancel, Escape, or on request of this object).
    Q_INVOKABLE void resetDialogClosed();

    // The flows themselves, for callers that wait for them to end.
    QCoro::Task<> signIn();
    QCoro::Task<> signUp();
    // Send Token: the reset_request request and, after any reply, the reset dialog.
    QCoro::Task<> requestResetToken();
    // One Confirm: the reset_password request and what its reply does.
    QCoro::Task<> submitReset();

signals:
    void tabsChanged();
    void loginEmailChanged();
    void loginPasswordChanged();
    void registerEmailChanged();
    void registerPasswordChanged();
    void hideLoginPasswordChanged();
    void hideRegisterPasswordChanged();
    void loadingChanged();
    void errorTextChanged();
    void successTextChanged();
    void resetEmailChanged();
    void resetTokenChanged();
    void newPasswordChanged();
    void resetDialogChanged();

    // Requests to the view: open the token request dialog, open the reset dialog, close the
    // reset dialog (a reply arrived).
    void tokenRequestDialogRequested();
    void resetDialogRequested();
    void resetDialogCloseRequested();

    // The page has closed; result() tells how.
    void closed();

private:
    void setTabs(int index);
    void setLoading(bool loading);
    void setErrorText(std::optional<QString> text);
    void setSuccessText(std::optional<QString> text);
    void setResetDialogState(ResetDialog dialog);
    void finish(std::optional<SignInResult> result);
    // The protocol the service speaks, asked once per page.
    QCoro::Task<ProtocolVersion> protocol();
    // A sign-in and a sign-up of the end-to-end protocol; false when the address has an account
    // of the old protocol (then signed in or up as before).
    QCoro::Task<bool> signInEndToEnd(QString email, QString password);
    QCoro::Task<> signUpEndToEnd(QString email, QString password);
    // The banner for a prelogin that could not be used.
    void showPreloginProblem(const Prelogin& salted);
    // The banners for a sign-up's reply (either protocol).
    void showSignUpReply(const ApiResult& result);
    // reset_password_v2 with new credentials (the rules the service cannot check are checked
    // here and answered as the service would); reset_password for an account of the old
    // protocol, which stays one.
    QCoro::Task<ApiResult> resetEndToEnd(QString email, QString password, QString token);

    const ApiClient* m_api;
    const AppLocalizations& m_texts;

    int m_tabs = LoginTab;
    QString m_loginEmail;
    QString m_loginPassword;
    QString m_registerEmail;
    QString m_registerPassword;
    bool m_hideLoginPassword = true;
    bool m_hideRegisterPassword = true;
    bool m_loading = false;
    std::optional<QString> m_errorText;
    std::optional<QString> m_successText;
    bool m_closed = false;
    std::optional<SignInResult> m_result;
    std::optional<ProtocolVersion> m_protocol;

    // Password reset flow. The catalogue noted when the flow started gives its banner texts.
    const AppLocalizations* m_resetTexts = nullptr;
    QString m_resetEmail;
    QString m_resetToken;
    QString m_newPassword;
    ResetDialog m_resetDialog = ResetDialog::None;
    // Counts reset dialog openings, so that a reply only acts on the dialog it was sent from.
    quint64 m_resetDialogSerial = 0;
};

} // namespace kestrim
