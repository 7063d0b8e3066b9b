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

// The verification request of the unlock gate, in the catalogue's language.
VerificationRequest unlockRequest(const AppLocalizations& texts);

// The unlock gate in front of the home screen: lets the user through once the platform's user
// verification has confirmed them, or at once where the device offers none. Once passed it
// stays open for the rest of the run. Its view shows the spinner while `checking`, the home
// screen once `authenticated`, and the locked page otherwise.
//
// An answer that arrives after the gate is gone (the controller destroyed with its view) is
// dropped.
class BiometricWrapper : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(BiometricWrapperController)
    Q_PROPERTY(bool authenticated READ authenticated NOTIFY authenticatedChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    // Created from QML: takes the application's services (see Services). Without a
    // verification service the gate stays locked and says so.
    explicit BiometricWrapper(QObject* parent = nullptr);
    BiometricWrapper(UserVerification* service, const AppLocalizations& texts,
                     QObject* parent = nullptr);

    bool authenticated() const { return m_authenticated; }
    bool checking() const { return m_checking; }
    bool hasError() const { return m_errorMessage.has_value(); }
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }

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

signals:
    void authenticatedChanged();
    void checkingChanged();
    void errorMessageChanged();

private:
    void unlock();
    void showLocked();
    void setErrorMessage(std::optional<QString> message);

    UserVerification* m_service;
    const AppLocalizations& m_texts;
    bool m_authenticated = false;
    bool m_checking = true;
    bool m_started = false;
    std::optional<QString> m_errorMessage;
};

} // namespace kestrim
