/*
 * Turns the verification service's replies into the results callers act on: a coroutine probes
 * what the device can do, and a plain function maps the prompt's reply.
 */
#include "platform/user_verification.h"

namespace kestrim {

QCoro::Task<VerificationProbe> probeVerification(UserVerification& service,
                                                 std::function<bool()> wanted) {
    using Result = VerificationProbe::Result;
    const auto supported = co_await service.isDeviceSupported();
    // Checked before the reply is looked at, so a caller that has moved on gets Dropped even when
    // the step failed.
    if (!wanted())
        co_return VerificationProbe{Result::Dropped, {}};
    if (supported.failed())
        co_return VerificationProbe{Result::Failed, supported.error};
    // Dereferencing is valid only after the failed() check above, as a failed reply holds no
    // value.
    if (!*supported.value)
        co_return VerificationProbe{Result::Unsupported, {}};
    const auto biometrics = co_await service.canCheckBiometrics();
    if (!wanted())
        co_return VerificationProbe{Result::Dropped, {}};
    if (biometrics.failed())
        co_return VerificationProbe{Result::Failed, biometrics.error};
    const auto enrolled = co_await service.enrolledBiometrics();
    if (!wanted())
        co_return VerificationProbe{Result::Dropped, {}};
    if (enrolled.failed())
        co_return VerificationProbe{Result::Failed, enrolled.error};
    // Both must be negative: if biometrics cannot be checked but one fingerprint is enrolled, the
    // result is still CanVerify.
    if (!*biometrics.value && enrolled.value->isEmpty())
        co_return VerificationProbe{Result::NothingEnrolled, {}};
    co_return VerificationProbe{Result::CanVerify, {}};
}

VerificationAnswer answerOf(const VerificationReply<VerificationOutcome>& reply) {
    if (reply.failed())
        return {VerificationAnswer::Result::Failed, reply.error};
    switch (*reply.value) {
    case VerificationOutcome::Verified:
        return {VerificationAnswer::Result::Verified, {}};
    case VerificationOutcome::Unavailable:
        return {VerificationAnswer::Result::NobodyToVerify, {}};
    case VerificationOutcome::NotVerified:
        break;
    }
    // Reached for NotVerified, which carries no error text because the service itself did not
    // fail.
    return {VerificationAnswer::Result::Cancelled, {}};
}

} // namespace kestrim
