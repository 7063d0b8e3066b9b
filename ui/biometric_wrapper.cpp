/*
 * Holds the state of the unlock gate and moves it between checking, locked and open. start() leads
 * to a probe of the verification service, which either opens the gate unverified or goes on to ask
 * the user; the locked page's button asks again directly. unlock() and lock() are where
 * m_authenticated changes, and m_verified records whether the gate may close again. The idle
 * monitor is started only for a verified opening and stopped when the gate locks. Both coroutines
 * wait on the service, so they check that the gate still exists before touching members.
 */
#include "ui/biometric_wrapper.h"

#include "l10n/app_localizations.h"
#include "platform/activity_monitor.h"
#include "platform/session_lock_watcher.h"
#include "ui/next_frame.h"
#include "ui/ui_log.h"

#include <QPointer>
#include <QQmlProperty>
#include <QQuickItem>

namespace kestrim {

VerificationRequest unlockRequest(const AppLocalizations& texts) {
    VerificationRequest request;
    request.reason = texts.unlockReason();
    request.title = texts.authenticationRequired();
    request.hint = texts.verifyIdentity();
    request.cancelButton = texts.cancel();
    request.errorNoticeButton = texts.cancel();
    // Not limited to biometrics, so the platform may accept its other ways of verifying the user.
    request.biometricOnly = false;
    request.useErrorDialogs = true;
    request.stickyAuth = true;
    request.sensitiveTransaction = true;
    return request;
}

BiometricWrapper::BiometricWrapper(UserVerification* service, const AppLocalizations& texts,
                                   ActivityMonitor* activity, SessionLockWatcher* sessionLock,
                                   QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_texts(texts)
    , m_activity(activity) {
    if (m_activity) {
        // `this` is the context object, so the connection ends with the gate. The log line has to
        // come before lock(), after which lockable() is false.
        connect(m_activity, &ActivityMonitor::idle, this, [this] {
            if (lockable())
                qCInfo(lcUi) << "No use of the app for the idle timeout; the gate locks";
            lock();
        });
    }
    if (sessionLock) {
        connect(sessionLock, &SessionLockWatcher::sessionLocked, this, [this] {
            if (lockable())
                qCInfo(lcUi) << "The desktop session locked; the gate locks";
            lock();
        });
    }
}

BiometricWrapper::~BiometricWrapper() {
    if (m_activity && m_authenticated)
        m_activity->stop();
}

void BiometricWrapper::startAfterFirstFrame(QQuickItem* view) {
    afterNextFrame(view, this, [this] { start(); });
}

void BiometricWrapper::start() {
    if (m_started)
        return;
    // Set before the call because the coroutine runs at once up to its first wait; a repeated
    // start() then finds it set.
    m_started = true;
    checkAndAuth(); // runs on by itself; results reach the view through the properties
}

void BiometricWrapper::requestAuthentication() {
    authenticate();
}

QCoro::Task<> BiometricWrapper::checkAndAuth() {
    QPointer<BiometricWrapper> self(this);
    if (!m_service) {
        qCWarning(lcUi) << "The unlock gate has no verification service; it stays locked";
        showLocked();
        // Without any verification service the gate must not open.
        setErrorMessage(m_texts.verificationUnavailable());
        co_return;
    }
    // Dropped when the gate is gone, or already open through another request.
    const auto wanted = [this, self] { return self && !m_authenticated; };
    // `wanted` tests `self` before it reads m_authenticated through `this`, so calling it is
    // harmless even when the gate has been destroyed.
    const VerificationProbe probe = co_await probeVerification(*m_service, wanted);
    switch (probe.result) {
    case VerificationProbe::Result::Dropped:
        co_return;
    case VerificationProbe::Result::Failed:
        showLocked();
        // An error is always shown, even when the service gave no words for it.
        setErrorMessage(probe.error.isEmpty() ? m_texts.verificationFailed() : probe.error);
        co_return;
    case VerificationProbe::Result::Unsupported:
        qCInfo(lcUi) << "The device offers no user verification; the gate opens";
        // Opening with false leaves lockable() false, so neither idle time nor a locked session
        // closes this gate.
        co_return unlock(false);
    case VerificationProbe::Result::NothingEnrolled:
        qCInfo(lcUi) << "The device can verify no biometrics and has none enrolled; the gate opens";
        co_return unlock(false);
    case VerificationProbe::Result::CanVerify:
        break;
    }

    // The spinner gives way before the prompt appears, so a cancelled prompt leaves the locked
    // page in view.
    showLocked();
    co_await authenticate();
}

// Each press of the button starts another request, so requests may overlap. Once one of them has
// opened the gate, answers that arrive while it is open are ignored.
QCoro::Task<> BiometricWrapper::authenticate() {
    QPointer<BiometricWrapper> self(this);
    if (m_authenticated)
        co_return;
    setErrorMessage(std::nullopt);
    if (!m_service) {
        // Without any verification service the gate must not open.
        setErrorMessage(m_texts.verificationUnavailable());
        co_return;
    }

    const auto reply = co_await m_service->verifyUser(unlockRequest(m_texts));
    // Dropped when the gate is gone, or already open through another request.
    if (!self || m_authenticated)
        co_return;
    const VerificationAnswer answer = answerOf(reply);
    switch (answer.result) {
    case VerificationAnswer::Result::Verified:
        unlock(true);
        break;
    case VerificationAnswer::Result::NobodyToVerify:
        qCInfo(lcUi) << "No verification prompt can be shown on this device; the gate opens";
        unlock(false);
        break;
    // The message was already cleared when this request began.
    case VerificationAnswer::Result::Cancelled:
        break; // the locked page stays, without a message
    case VerificationAnswer::Result::Failed:
        setErrorMessage(answer.error.isEmpty() ? m_texts.verificationFailed() : answer.error);
        break;
    }
}

void BiometricWrapper::unlock(bool verified) {
    // Stored before any signal goes out, so a handler that reads lockable() gets the answer for
    // this opening.
    m_verified = verified;
    if (!m_authenticated) {
        m_authenticated = true;
        emit authenticatedChanged();
    }
    if (!m_unlockedOnce) {
        m_unlockedOnce = true;
        emit unlockedOnceChanged();
    }
    // Still true when the probe opened the gate without showing the locked page. It is cleared
    // after m_authenticated is set, so the view never sees both false, which would mean the locked
    // page.
    if (m_checking) {
        m_checking = false;
        emit checkingChanged();
    }
    // Idle time counts from here; a gate that cannot lock has no use for it.
    if (m_activity) {
        if (m_verified)
            m_activity->start();
        else
            m_activity->stop();
    }
}

// A second trigger, such as the session locking after the idle timeout, finds m_authenticated
// false and does nothing. m_unlockedOnce is left alone, which keeps the home screen in place
// behind the locked page.
void BiometricWrapper::lock() {
    if (!lockable())
        return;
    if (m_activity)
        m_activity->stop();
    m_authenticated = false;
    setErrorMessage(std::nullopt);
    emit authenticatedChanged();
    emit locked();
}

void BiometricWrapper::closePopups(QObject* under) {
    if (!under)
        return;
    const QList<QObject*> objects = under->findChildren<QObject*>();
    for (QObject* object : objects) {
        // An object without a `visible` property yields an invalid QVariant, which reads as false,
        // so it is skipped too.
        if (!object->property("visible").toBool())
            continue;
        // File dialogs (the desktop's or Qt's own): rejected, so that nothing chosen after the
        // lock is written.
        if (object->inherits("QQuickAbstractDialog")) {
            QMetaObject::invokeMethod(object, "reject");
            continue;
        }
        // Matched by class name, as Qt Quick keeps its popup class out of the public headers.
        if (!object->inherits("QQuickPopup"))
            continue;
        QQmlProperty exit(object, QStringLiteral("exit"));
        const QVariant transition = exit.read();
        // Without an exit transition close() takes effect at once instead of leaving the popup on
        // screen while it animates. The transition is put back afterwards for the next normal
        // closing.
        exit.write(QVariant::fromValue<QObject*>(nullptr));
        QMetaObject::invokeMethod(object, "close");
        exit.write(transition);
    }
}

void BiometricWrapper::showLocked() {
    if (m_checking) {
        m_checking = false;
        emit checkingChanged();
    }
}

// nullopt means no error and differs from an empty text, which would still make hasError() true
// with nothing to show. Callers therefore put verificationFailed() in place of an empty error.
void BiometricWrapper::setErrorMessage(std::optional<QString> message) {
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

} // namespace kestrim
