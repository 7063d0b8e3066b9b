/*
 * Runs the cloud account page's sign-in, sign-up and password reset as coroutines whose results
 * end up in banners or in a SignInResult. Each flow copies its input, sets m_loading and asks
 * protocol() which protocol the service speaks; the end-to-end branches then do a prelogin and
 * derive keys before sending. Since the page can close or be destroyed during any co_await, flows
 * test a QPointer first and m_closed after it. A successful sign-in and the back arrow both leave
 * through finish(), which emits closed() last. The reset flow is further guarded by m_resetDialog
 * and m_resetDialogSerial.
 */
#include "ui/cloud_auth_screen.h"

#include "e2e/key_scheme.h"
#include "l10n/app_localizations.h"
#include "ui/cloud_texts.h"

#include <QPointer>

namespace kestrim {

namespace {
// Request field names and reply keys. kError is also the key of the replies that resetEndToEnd
// makes up locally, so submitReset reads those like the service's own.
const QString kEmail = QStringLiteral("email");
const QString kPassword = QStringLiteral("password");
const QString kToken = QStringLiteral("token");
const QString kError = QStringLiteral("error");
const QString kMsg = QStringLiteral("msg");
} // namespace

// Both the client pointer and the catalogue reference are kept, not copied, so they must outlive
// this object.
CloudAuthScreen::CloudAuthScreen(const ApiClient* api, const AppLocalizations& texts,
                                 QObject* parent)
    : QObject(parent)
    , m_api(api)
    , m_texts(texts) {}

CloudAuthScreen::~CloudAuthScreen() = default;

// Generates the text setters. The member is assigned before the signal so that handlers read the
// new value, and an equal value emits nothing, which ends the echo between a QML field and its
// property.
#define KESTRIM_SETTER(setter, member, signal)                                                     \
    void CloudAuthScreen::setter(const QString& value) {                                           \
        if (member == value)                                                                       \
            return;                                                                                \
        member = value;                                                                            \
        emit signal();                                                                             \
    }
KESTRIM_SETTER(setLoginEmail, m_loginEmail, loginEmailChanged)
KESTRIM_SETTER(setLoginPassword, m_loginPassword, loginPasswordChanged)
KESTRIM_SETTER(setRegisterEmail, m_registerEmail, registerEmailChanged)
KESTRIM_SETTER(setRegisterPassword, m_registerPassword, registerPasswordChanged)
KESTRIM_SETTER(setResetEmail, m_resetEmail, resetEmailChanged)
KESTRIM_SETTER(setResetToken, m_resetToken, resetTokenChanged)
KESTRIM_SETTER(setNewPassword, m_newPassword, newPasswordChanged)
#undef KESTRIM_SETTER

void CloudAuthScreen::setHideLoginPassword(bool hide) {
    if (m_hideLoginPassword == hide)
        return;
    m_hideLoginPassword = hide;
    emit hideLoginPasswordChanged();
}

void CloudAuthScreen::setHideRegisterPassword(bool hide) {
    if (m_hideRegisterPassword == hide)
        return;
    m_hideRegisterPassword = hide;
    emit hideRegisterPasswordChanged();
}

void CloudAuthScreen::setTabs(int index) {
    if (m_tabs == index)
        return;
    m_tabs = index;
    emit tabsChanged();
}

// Doubles as the lock between flows: signIn, signUp and forgotPassword refuse to start while it is
// set, so a path that ends with the page still open has to clear it.
void CloudAuthScreen::setLoading(bool loading) {
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

// An unset text and a set but empty one compare as different, so going from nullopt to an empty
// string still emits and shows the banner.
void CloudAuthScreen::setErrorText(std::optional<QString> text) {
    if (m_errorText == text)
        return;
    m_errorText = std::move(text);
    emit errorTextChanged();
}

void CloudAuthScreen::setSuccessText(std::optional<QString> text) {
    if (m_successText == text)
        return;
    m_successText = std::move(text);
    emit successTextChanged();
}

// Records the state only. Opening or closing the dialog in the view takes a separate signal, and
// the order of the two matters wherever both are used.
void CloudAuthScreen::setResetDialogState(ResetDialog dialog) {
    if (m_resetDialog == dialog)
        return;
    m_resetDialog = dialog;
    emit resetDialogChanged();
}

QCoro::Task<ApiResult> CloudAuthScreen::api(QString action, ApiFields fields) const {
    co_return co_await sendThrough(m_api, std::move(action), std::move(fields));
}

void CloudAuthScreen::selectTab(int index) {
    // QML passes a plain int, so a value such as 2 is dropped before it can clear the banners.
    if (index != LoginTab && index != SignUpTab)
        return;
    setErrorText(std::nullopt);
    setSuccessText(std::nullopt);
    setTabs(index);
}

void CloudAuthScreen::close() {
    // Without this check a back tap after a sign-in would replace the stored result with nothing
    // and emit closed() a second time.
    if (m_closed)
        return;
    finish(std::nullopt);
}

// The flag and the result are stored before any signal, because a closed() handler reads result()
// and resetDialogClosed() reads m_closed. Callers return right after this without touching
// members, so closed() is the last use of the object.
void CloudAuthScreen::finish(std::optional<SignInResult> result) {
    m_closed = true;
    m_result = std::move(result);
    // Dialogs go with the page; replies still under way find the page closed.
    if (m_resetDialog == ResetDialog::Reset)
        emit resetDialogCloseRequested();
    setResetDialogState(ResetDialog::None);
    emit closed();
}

// The returned task is dropped, which does not cancel it: a QCoro task starts at once and
// continues from the event loop after its first wait.
void CloudAuthScreen::login() {
    signIn();
}

void CloudAuthScreen::registerAccount() {
    signUp();
}

QCoro::Task<> CloudAuthScreen::signIn() {
    // Copies, so that typing during the waits cannot change what is sent or returned. The address
    // loses its outer spaces; the password keeps them.
    const QString email = m_loginEmail.trimmed();
    const QString password = m_loginPassword;
    if (m_closed || m_loading || email.isEmpty() || password.isEmpty())
        co_return;

    QPointer<CloudAuthScreen> self(this);
    setLoading(true);
    setErrorText(std::nullopt);
    const bool endToEnd = co_await protocol() == ProtocolVersion::EndToEnd;
    // The pointer has to be tested first, since reading m_closed of a destroyed object is
    // undefined behaviour.
    if (!self || m_closed)
        co_return;
    if (endToEnd) {
        // True means the end-to-end path has dealt with the banner, the loading flag or the
        // closing itself. False means an account of the old protocol, and the plain login below
        // goes on with loading still set.
        const bool handled = co_await signInEndToEnd(email, password);
        if (handled || !self || m_closed)
            co_return;
    }
    // The fields are built outside the co_await: g++ 12 rejects a braced list inside it.
    ApiFields fields{{kEmail, email}, {kPassword, password}};
    const ApiResult result = co_await api(QStringLiteral("login"), std::move(fields));
    if (!self || m_closed)
        co_return;

    if (!result.ok()) {
        setErrorText(apiFailureText(result, m_texts));
    } else if (replySucceeded(*result.reply)) {
        // Reaching this point with endToEnd true means the service offers the new protocol but the
        // account is still on the old one, which is what endToEndOffered reports.
        finish(SignInResult{email, password, {}, {}, endToEnd});
        co_return;
    } else {
        setErrorText(apiError(replyText(*result.reply, kError), m_texts));
    }
    setLoading(false);
}

QCoro::Task<> CloudAuthScreen::signUp() {
    const QString email = m_registerEmail.trimmed();
    const QString password = m_registerPassword;
    if (m_closed || m_loading || email.isEmpty() || password.isEmpty())
        co_return;

    QPointer<CloudAuthScreen> self(this);
    setLoading(true);
    setErrorText(std::nullopt);
    setSuccessText(std::nullopt);
    const bool endToEnd = co_await protocol() == ProtocolVersion::EndToEnd;
    if (!self || m_closed)
        co_return;
    if (endToEnd) {
        // The end-to-end path shows its own outcome and clears loading, so nothing is left to do
        // here.
        co_await signUpEndToEnd(email, password);
        co_return;
    }
    ApiFields fields{{kEmail, email}, {kPassword, password}};
    const ApiResult result = co_await api(QStringLiteral("register"), std::move(fields));
    if (!self || m_closed)
        co_return;
    showSignUpReply(result);
}

// Callers check that the page is still shown before calling. The three outcomes all end by
// clearing loading, which makes this the last step of a sign-up.
void CloudAuthScreen::showSignUpReply(const ApiResult& result) {
    if (!result.ok()) {
        setErrorText(apiFailureText(result, m_texts));
    } else if (const auto error = replyText(*result.reply, kError)) {
        setErrorText(apiError(error, m_texts));
    } else {
        // A sign-up counts as done whenever the reply carries no error; it does not sign in.
        setSuccessText(apiMsg(replyText(*result.reply, kMsg), m_texts));
    }
    setLoading(false);
}

// The answer is stored only if the page survived the wait, but is returned from the local variable
// either way, so the caller can resume and run its own check.
QCoro::Task<ProtocolVersion> CloudAuthScreen::protocol() {
    if (m_protocol)
        co_return *m_protocol;
    QPointer<CloudAuthScreen> self(this);
    const ProtocolVersion version = co_await discoverProtocol(m_api);
    if (self)
        m_protocol = version;
    co_return version;
}

// Tells apart a request that failed, a reply with an error code, and a reply without one that
// still could not be used. The order matters: the reply is dereferenced only once the result is
// ok.
void CloudAuthScreen::showPreloginProblem(const Prelogin& salted) {
    if (!salted.result.ok())
        setErrorText(apiFailureText(salted.result, m_texts));
    else if (auto error = replyText(*salted.result.reply, kError))
        setErrorText(apiError(error, m_texts));
    else
        setErrorText(m_texts.replyNotUnderstood());
    setLoading(false);
}

// Also returns true when the page is gone or closed, so that signIn stops instead of sending a
// plain login. The strings are taken by value because a reference could dangle once the coroutine
// is suspended.
QCoro::Task<bool> CloudAuthScreen::signInEndToEnd(QString email, QString password) {
    QPointer<CloudAuthScreen> self(this);
    const Prelogin salted = co_await prelogin(m_api, email);
    if (!self || m_closed)
        co_return true;
    if (!salted.ok()) {
        showPreloginProblem(salted);
        co_return true;
    }
    // Decided before any key is derived, so an old account does not pay for the derivation.
    if (*salted.version == ProtocolVersion::Plain)
        co_return false; // an account of the old protocol
    // Argon2id takes a good part of a second: not on this thread.
    const std::optional<e2e::DerivedKeys> keys = co_await deriveSignInOffThread(password, salted);
    if (!self || m_closed)
        co_return true;
    if (!keys) {
        setErrorText(m_texts.replyNotUnderstood());
        setLoading(false);
        co_return true;
    }
    const SignIn signedIn = co_await loginV2(m_api, email, *keys);
    if (!self || m_closed)
        co_return true;
    if (!signedIn.result.ok()) {
        setErrorText(apiFailureText(signedIn.result, m_texts));
    } else if (!signedIn.session) {
        // The request went through but gave no session: the service's error code is shown if there
        // is one, otherwise the reply counts as not understood.
        const auto error = replyText(*signedIn.result.reply, kError);
        setErrorText(error ? apiError(error, m_texts) : m_texts.replyNotUnderstood());
    } else {
        // A copy that can be changed, because the proof may be replaced below while signedIn is
        // const.
        EndToEndSession session = *signedIn.session;
        if (signedIn.weakerThanRecommended()) {
            // The service asks more of a guess than this account's derivation costs: the same
            // password and vault key under a new salt at the new cost. Signed in either way.
            std::optional<NewCredentials> stronger = co_await newCredentialsOffThread(
                password, signedIn.recommendedKdf, session.vaultKey);
            if (!self || m_closed)
                co_return true;
            if (stronger) {
                // Taken out before the credentials are moved into the request; reading it from
                // them afterwards would find a moved-from object.
                const QString proof = stronger->proofHex;
                EndToEndSession current = session;
                const ApiResult changed =
                    co_await changePasswordV2(m_api, std::move(current), std::move(*stronger));
                if (!self || m_closed)
                    co_return true;
                // The new proof replaces the old one only when the service confirms the change. If
                // the derivation or the request fails, the sign-in still completes with the proof
                // it began with.
                if (changed.ok() && replySucceeded(*changed.reply))
                    session.proofHex = proof;
            }
        }
        // The password stays empty for an end-to-end account. The vault key is the one from the
        // login, whether or not the derivation cost was raised.
        finish(SignInResult{email, {}, session.proofHex, session.vaultKey});
        co_return true;
    }
    setLoading(false);
    co_return true;
}

QCoro::Task<> CloudAuthScreen::signUpEndToEnd(QString email, QString password) {
    QPointer<CloudAuthScreen> self(this);
    // The service never sees the password, so the length rule is kept here.
    if (!passwordLongEnough(password)) {
        setErrorText(m_texts.passwordTooShort());
        setLoading(false);
        co_return;
    }
    // The cost the service asks of a new account (the same answer for every unknown address).
    const Prelogin salted = co_await prelogin(m_api, email);
    if (!self || m_closed)
        co_return;
    if (!salted.ok()) {
        showPreloginProblem(salted);
        co_return;
    }
    // A prelogin that reports the old protocol brings no cost to use, so the default KdfParams
    // apply.
    const e2e::KdfParams kdf =
        salted.version == ProtocolVersion::EndToEnd ? salted.kdf : e2e::KdfParams{};
    std::optional<NewCredentials> credentials =
        co_await newCredentialsOffThread(password, kdf, e2e::newVaultKey());
    if (!self || m_closed)
        co_return;
    if (!credentials) {
        setErrorText(m_texts.replyNotUnderstood());
        setLoading(false);
        co_return;
    }
    const ApiResult result = co_await registerV2(m_api, email, std::move(*credentials));
    if (!self || m_closed)
        co_return;
    showSignUpReply(result);
}

// The state is set before the signal, so a view that answers at once already passes the check in
// requestDialogAnswer. The catalogue is noted here for the banners submitReset shows later.
void CloudAuthScreen::forgotPassword() {
    if (m_closed || m_loading || m_resetDialog != ResetDialog::None)
        return;
    m_resetTexts = &m_texts;
    setResetEmail(m_loginEmail.trimmed());
    setResetDialogState(ResetDialog::TokenRequest);
    emit tokenRequestDialogRequested();
}

void CloudAuthScreen::requestDialogAnswer(bool yes) {
    // A second answer to the same dialog is ignored, because the first one has already moved the
    // state to None.
    if (m_resetDialog != ResetDialog::TokenRequest)
        return;
    if (!yes) {
        setResetDialogState(ResetDialog::None);
        return;
    }
    requestResetToken();
}

QCoro::Task<> CloudAuthScreen::requestResetToken() {
    if (m_closed || m_resetDialog != ResetDialog::TokenRequest)
        co_return;

    QPointer<CloudAuthScreen> self(this);
    // Leaving TokenRequest before the first wait makes a repeated Send Token stop at the check
    // above.
    setResetDialogState(ResetDialog::None);
    setLoading(true);
    setErrorText(std::nullopt);
    // The reply is not read: an error code in it still leads to the reset dialog.
    ApiFields fields{{kEmail, m_resetEmail.trimmed()}, {kPassword, QString()}};
    const ApiResult result = co_await api(QStringLiteral("reset_request"), std::move(fields));
    if (!self || m_closed)
        co_return;

    if (!result.ok()) {
        setErrorText(apiFailureText(result, m_texts));
        setLoading(false);
        co_return;
    }
    // Clears what an earlier reset dialog left behind, then gives this opening its own number
    // before the view is told. Loading stays set while the dialog is up, so no other flow can
    // start; submitReset or resetDialogClosed clears it.
    setResetToken({});
    setNewPassword({});
    ++m_resetDialogSerial;
    setResetDialogState(ResetDialog::Reset);
    emit resetDialogRequested();
}

void CloudAuthScreen::confirmReset() {
    submitReset();
}

QCoro::Task<> CloudAuthScreen::submitReset() {
    if (m_closed || m_resetDialog != ResetDialog::Reset)
        co_return;

    QPointer<CloudAuthScreen> self(this);
    // Remembers which opening this Confirm belongs to. If dialog 1 is cancelled and dialog 2
    // opened before the reply comes, the state is Reset again but 1 differs from 2, so the reply
    // is dropped.
    const quint64 dialog = m_resetDialogSerial;
    const QString email = m_resetEmail.trimmed();
    const QString password = m_newPassword;
    const QString token = m_resetToken.trimmed();
    ApiResult result;
    if (co_await protocol() == ProtocolVersion::EndToEnd) {
        result = co_await resetEndToEnd(email, password, token);
    } else {
        ApiFields fields{{kEmail, email}, {kPassword, password}, {kToken, token}};
        result = co_await api(QStringLiteral("reset_password"), std::move(fields));
    }
    // Only the first reply for the dialog that is still open counts; later ones, and replies
    // that arrive after Cancel, are dropped whatever they say.
    if (!self || m_closed || m_resetDialog != ResetDialog::Reset || m_resetDialogSerial != dialog)
        co_return;

    // Set to None before the view is asked to close, so the resetDialogClosed() call that follows
    // returns early and loading is cleared at the end of this method instead of halfway.
    setResetDialogState(ResetDialog::None);
    emit resetDialogCloseRequested();

    const AppLocalizations& texts = m_resetTexts ? *m_resetTexts : m_texts;
    if (!result.ok()) {
        // The request itself failed: reported like every other failure on this page.
        setErrorText(apiFailureText(result, texts));
    } else if (replySucceeded(*result.reply)) {
        // Uses a fixed message key, whatever message the reply carries. The Login fields are then
        // filled so that the user can sign in with the new password straight away.
        setSuccessText(apiMsg(QStringLiteral("reset_success"), texts));
        setLoginEmail(email);
        setLoginPassword(password);
        setTabs(LoginTab);
    } else {
        setErrorText(apiError(replyText(*result.reply, kError), texts));
    }
    // Cleared last, after the banners and the Login fields.
    setLoading(false);
}

// Touches no banner or dialog: each outcome becomes an ApiResult for submitReset to show. A
// password that is too short, for example, yields the code "pass_too_short", which apiError turns
// into passwordTooShort().
QCoro::Task<ApiResult> CloudAuthScreen::resetEndToEnd(QString email, QString password,
                                                      QString token) {
    // The refusals the service would give, made here (it never sees the password); the reply
    // then goes the way of the service's own.
    if (!passwordLongEnough(password))
        co_return ApiResult{QJsonObject{{kError, QStringLiteral("pass_too_short")}}, {}, {}, {}};
    QPointer<CloudAuthScreen> self(this);
    const Prelogin salted = co_await prelogin(m_api, email);
    // Only destruction stops the work here; submitReset judges whether the page and dialog are
    // still open once it has the result, and discards this empty one because its own pointer is
    // null too.
    if (!self)
        co_return ApiResult{};
    // A request that failed is passed on unchanged so that its failure reason reaches
    // apiFailureText. A reply that arrived but is unusable becomes an error code below,
    // "invalid_request" if it names none.
    if (!salted.ok() && !salted.result.ok())
        co_return salted.result;
    if (!salted.ok()) {
        const QString error =
            replyText(*salted.result.reply, kError).value_or(QStringLiteral("invalid_request"));
        co_return ApiResult{QJsonObject{{kError, error}}, {}, {}, {}};
    }
    if (*salted.version == ProtocolVersion::Plain) {
        // An account of the old protocol stays one: moving it is the user's choice, asked at
        // sign-in, and a move would shut out the devices that speak only the old protocol.
        ApiFields fields{{kEmail, email}, {kPassword, password}, {kToken, token}};
        co_return co_await api(QStringLiteral("reset_password"), std::move(fields));
    }
    // A reset makes a new vault key (the stored vault is cleared, as the dialog says).
    std::optional<NewCredentials> credentials =
        co_await newCredentialsOffThread(password, salted.kdf, e2e::newVaultKey());
    if (!self)
        co_return ApiResult{};
    if (!credentials)
        co_return ApiResult{QJsonObject{{kError, QStringLiteral("invalid_request")}}, {}, {}, {}};
    co_return co_await resetPasswordV2(m_api, email, token, std::move(*credentials));
}

// On Cancel this drops the state, so a reply still under way is ignored, and releases the loading
// flag held since Send Token. When finish() asked for the closing, m_closed is already set and
// loading is left alone.
void CloudAuthScreen::resetDialogClosed() {
    if (m_resetDialog != ResetDialog::Reset)
        return;
    setResetDialogState(ResetDialog::None);
    if (!m_closed)
        setLoading(false);
}

} // namespace kestrim
