#pragma once

#include "platform/user_verification.h"

#include <QStringList>
#include <coroutine>
#include <utility>
#include <vector>

namespace gatetest {

using kestrim::BiometricKind;
using kestrim::VerificationOutcome;
using kestrim::VerificationReply;
using kestrim::VerificationRequest;

// A verification service that answers what the test scripted. The operation named in `holdAt`
// waits until release(), so a test can look at the gate while an answer is outstanding.
class FakeVerification : public kestrim::UserVerification {
public:
    VerificationReply<bool> supported = VerificationReply<bool>::success(true);
    VerificationReply<bool> biometrics = VerificationReply<bool>::success(true);
    VerificationReply<QList<BiometricKind>> enrolled =
        VerificationReply<QList<BiometricKind>>::success({BiometricKind::Fingerprint});
    // One answer per verification, in order; a verification beyond the list is cancelled.
    QList<VerificationReply<VerificationOutcome>> outcomes;

    QString holdAt;
    QStringList calls;
    QList<VerificationRequest> requests;

    // Resumes every held operation, before returning.
    void release() {
        holdAt.clear();
        for (std::coroutine_handle<> operation : std::exchange(m_held, {}))
            operation.resume();
    }

    QCoro::Task<VerificationReply<bool>> isDeviceSupported() override {
        co_await step(QStringLiteral("isDeviceSupported"));
        co_return supported;
    }
    QCoro::Task<VerificationReply<bool>> canCheckBiometrics() override {
        co_await step(QStringLiteral("canCheckBiometrics"));
        co_return biometrics;
    }
    QCoro::Task<VerificationReply<QList<BiometricKind>>> enrolledBiometrics() override {
        co_await step(QStringLiteral("enrolledBiometrics"));
        co_return enrolled;
    }
    QCoro::Task<VerificationReply<VerificationOutcome>>
    verifyUser(VerificationRequest request) override {
        requests << request;
        co_await step(QStringLiteral("verifyUser"));
        if (outcomes.isEmpty())
            co_return VerificationReply<VerificationOutcome>::success(
                VerificationOutcome::NotVerified);
        co_return outcomes.takeFirst();
    }

private:
    struct Hold {
        FakeVerification& fake;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> operation) { fake.m_held.push_back(operation); }
        void await_resume() const noexcept {}
    };

    QCoro::Task<> step(const QString& operation) {
        calls << operation;
        if (holdAt == operation)
            co_await Hold{*this};
    }

    std::vector<std::coroutine_handle<>> m_held;
};

} // namespace gatetest
