#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

namespace kestrim {

// The outcome of one operation of the user-verification service: a value, or the service's own
// error text.
template <typename T> struct VerificationReply {
    std::optional<T> value; // set when the operation succeeded
    QString error;          // the service's words, when it failed

    bool failed() const { return !value.has_value(); }

    static VerificationReply success(T result) { return {std::move(result), {}}; }
    static VerificationReply failure(QString text) { return {std::nullopt, std::move(text)}; }
};

enum class BiometricKind { Fingerprint, Face, Iris, Strong, Weak };

// What the app asks the platform's verification prompt to show and allow. A platform uses
// what its prompt can show; the rest is ignored.
struct VerificationRequest {
    QString reason;                   // why the app asks, shown by the prompt
    QString title;                    // the prompt's title, where it has one
    QString hint;                     // a line under the title, where it has one
    QString cancelButton;             // the prompt's cancel button, where the caller may label it
    QString errorNoticeButton;        // the button of an error notice shown by the service
    bool biometricOnly = false;       // false: the device's PIN or password is accepted as well
    bool useErrorDialogs = true;      // the service may lead the user through fixable problems
    bool stickyAuth = true;           // an open request survives the app going to the background
    bool sensitiveTransaction = true; // ask for explicit confirmation after a biometric match
};

enum class VerificationOutcome {
    Verified,
    NotVerified, // cancelled, dismissed or failed: the user may try again
    // No prompt can be shown on this device right now (for example, no agent to show it). The
    // device offers no verification; the service answers "not supported" from then on.
    Unavailable,
};

// The platform's local user verification (biometrics, or the device's PIN or password).
// Operations never throw: a failure comes back as a reply carrying the service's error text.
class UserVerification {
public:
    virtual ~UserVerification() = default;

    virtual QCoro::Task<VerificationReply<bool>> isDeviceSupported() = 0;
    virtual QCoro::Task<VerificationReply<bool>> canCheckBiometrics() = 0;
    virtual QCoro::Task<VerificationReply<QList<BiometricKind>>> enrolledBiometrics() = 0;
    virtual QCoro::Task<VerificationReply<VerificationOutcome>>
    verifyUser(VerificationRequest request) = 0;
};

// What the device can do before anything is asked of the user. A device that offers no
// verification, or that can check no biometrics and has none enrolled, verifies nobody: what a
// prompt would guard opens without one.
struct VerificationProbe {
    enum class Result {
        CanVerify,
        Unsupported,     // the device offers no user verification
        NothingEnrolled, // no biometrics can be checked and none are enrolled
        Failed,          // a step failed; `error` holds the service's words
        Dropped,         // the caller stopped wanting the answer; the rest was not asked
    };
    Result result = Result::Failed;
    QString error;

    bool verifiesNobody() const {
        return result == Result::Unsupported || result == Result::NothingEnrolled;
    }
};

// Asks the service in its order (supported, biometrics, enrolled) and stops at the first answer
// that settles it, or as soon as `wanted` says the caller has gone or moved on. `wanted` is asked
// after every answer, so a result other than Dropped was still wanted when the awaiting caller
// resumes. The service must outlive the returned task.
QCoro::Task<VerificationProbe> probeVerification(UserVerification& service,
                                                 std::function<bool()> wanted);

// What one answer of the prompt comes to, as everything the prompt guards acts on it.
struct VerificationAnswer {
    enum class Result {
        Verified,
        // No prompt can be shown on this device: it offers no verification, as in the probe,
        // so what the prompt guards goes on without one.
        NobodyToVerify,
        Cancelled, // the user cancelled, dismissed or failed the prompt: nothing happens
        Failed,    // the service failed: `error` holds its words (may be empty)
    };
    Result result = Result::Failed;
    QString error;
};
VerificationAnswer answerOf(const VerificationReply<VerificationOutcome>& reply);

} // namespace kestrim
