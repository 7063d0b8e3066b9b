#pragma once

#include "platform/user_verification.h"

#include <QDBusConnection>
#include <QLatin1StringView>
#include <memory>

namespace kestrim {

// User verification on a Linux desktop: the polkit authority checks an action of the app's own
// whose policy asks for the user's own authentication, with user interaction allowed, so the
// desktop's polkit agent shows its prompt (password, or fingerprint where PAM offers it).
//
// - Supported (and "can check biometrics", which the agent's PAM stack decides): an authority
//   answers on the bus and knows the unlock action, that is the app is installed with its
//   policy. No authority, or no policy (run from the build folder): not supported.
// - Enrolled kinds: fingerprint when fprintd lists enrolled fingers of the current user on
//   any of its devices; fprintd being absent or failing means none.
// - An authority without an authentication agent answers with a challenge that nothing can
//   show. That verification is Unavailable, and the device is not supported for the rest of
//   this object's life, so the user is never locked out of their own vault.
//
// Nothing here reads settings or the environment: the bus is the only input.
class PolkitVerification : public UserVerification {
public:
    // The action in io.kestrim.auth.policy.
    static constexpr QLatin1StringView kUnlockAction{"io.kestrim.auth.unlock"};

    // `systemBus`: where polkit and fprintd answer (QDBusConnection::systemBus() in the app).
    explicit PolkitVerification(QDBusConnection systemBus);

    QCoro::Task<VerificationReply<bool>> isDeviceSupported() override;
    QCoro::Task<VerificationReply<bool>> canCheckBiometrics() override;
    QCoro::Task<VerificationReply<QList<BiometricKind>>> enrolledBiometrics() override;
    // The request's texts are not sent: an unprivileged caller may not replace the prompt's
    // message, so the policy carries the same reason in English and German.
    QCoro::Task<VerificationReply<VerificationOutcome>>
    verifyUser(VerificationRequest request) override;

private:
    QDBusConnection m_bus;
    bool m_noAgent = false;
    // Flows hold a weak copy across their waits and write nothing once it is gone.
    std::shared_ptr<const bool> m_life = std::make_shared<const bool>(true);
};

} // namespace kestrim
