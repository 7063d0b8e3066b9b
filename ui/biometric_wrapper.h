#pragma once

#include "platform/user_verification.h"

#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestrim {

class AppLocalizations;
class ActivityMonitor;
class SessionLockWatcher;

// The verification request of the unlock gate, in the catalogue's language.
VerificationRequest unlockRequest(const AppLocalizations& texts);

// The unlock gate in front of the home screen: lets the user through once the platform's user
// verification has confirmed them, or at once where the device offers none. Its view shows the
// spinner while `checking`, the home screen once `authenticated`, and the locked page otherwise.
//
// A gate that the user passed through verification closes again (lock()) after a time without
// use and when the desktop session locks; the user then verifies again. The home screen made on
// the first pass stays (`unlockedOnce`): the view hides it while locked and shows it again as it
// was, so nothing is reloaded. A gate that opened without asking (no verification on this device)
// never locks: locking it would protect nothing.
//
// An answer that arrives after the gate is gone (the controller destroyed with its view) is
// dropped.
class BiometricWrapper : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(BiometricWrapperController)
    QML_UNCREATABLE("Made by the ScreenFactory")
    Q_PROPERTY(bool authenticated READ authenticated NOTIFY authenticatedChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool unlockedOnce READ unlockedOnce NOTIFY unlockedOnceChanged)

public:
    // Without a verification service (`service` null) the gate stays locked and says so.
    // `activity` and `sessionLock` (either may be null) lock the gate again once passed.
    BiometricWrapper(UserVerification* service, const AppLocalizations& texts,
                     ActivityMonitor* activity = nullptr, SessionLockWatcher* sessionLock = nullptr,
                     QObject* parent = nullptr);
    ~BiometricWrapper() override;

    bool authenticated() const { return m_authenticated; }
    bool checking() const { return m_checking; }
    bool hasError() const { return m_errorMessage.has_value(); }
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    bool unlockedOnce() const { return m_unlockedOnce; }
    // Whether lock() would close the gate: it is open and was opened by a verification.
    bool lockable() const { return m_authenticated && m_verified; }

    // Runs checkAndAuth once, after `view`'s window has drawn its next frame.
    Q_INVOKABLE void startAfterFirstFrame(QQuickItem* view);
    // Runs checkAndAuth unless it has run already.
    Q_INVOKABLE void start();
    // The locked page's button: a new verification for each press.
    Q_INVOKABLE void requestAuthentication();

    // Probes the service, then opens at once or asks the user to verify.
    QCoro::Task<> checkAndAuth();
    // Asks the service to verify the user.
    QCoro::Task<> authenticate();
    // Closes the gate again if it is lockable; the locked page waits for the user's button.
    Q_INVOKABLE void lock();
    // Closes every open popup (dialog, sheet, menu, tool tip) among `under`'s descendants at
    // once, without its closing transition, and rejects every open file dialog. The popups' own
    // closing handlers run as for Escape.
    Q_INVOKABLE static void closePopups(QObject* under);

signals:
    void authenticatedChanged();
    void checkingChanged();
    void errorMessageChanged();
    void unlockedOnceChanged();
    // The gate has just closed again: the view hides whatever it shows above the home screen.
    void locked();

private:
    void unlock(bool verified);
    void showLocked();
    void setErrorMessage(std::optional<QString> message);

    UserVerification* m_service;
    const AppLocalizations& m_texts;
    ActivityMonitor* m_activity;
    bool m_authenticated = false;
    bool m_checking = true;
    bool m_started = false;
    bool m_unlockedOnce = false;
    bool m_verified = false;
    std::optional<QString> m_errorMessage;
};

} // namespace kestrim
