/*
 * Drives the unlock gate with a scripted verification service, then checks both the state it shows
 * and the questions it asked. A typical test scripts the answers, builds a gate and calls start().
 * Answers arrive without an event loop, so assertions can follow at once. To look at the gate in
 * mid-flow, a test names a call in holdAt and later lets the answer through with release(). The
 * locking tests add an activity monitor on a hand-moved clock and a session watcher. One service
 * object serves all tests, so init() resets it before each.
 */
#include "fake_verification.h"
#include "l10n/app_localizations_de.h"
#include "l10n/app_localizations_en.h"
#include "platform/session_lock_watcher.h"
#include "tests/platform/fake_activity_clock.h"
#include "ui/biometric_wrapper.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace gatetest;
using kestrim::BiometricWrapper;

namespace {

using BoolReply = VerificationReply<bool>;
using KindsReply = VerificationReply<QList<BiometricKind>>;
using OutcomeReply = VerificationReply<VerificationOutcome>;

// The questions in the order the gate must ask them. Expected call lists are cut from this one:
// first() when the flow ends at the support question, mid(0, 2) when it ends at the second, the
// whole list plus verifyUser when it reaches the prompt.
const QStringList kProbe{QStringLiteral("isDeviceSupported"), QStringLiteral("canCheckBiometrics"),
                         QStringLiteral("enrolledBiometrics")};

} // namespace

// The data tables keep their cells as QVariant, so the reply types used as columns must be known
// to the meta-type system.
Q_DECLARE_METATYPE(BoolReply)
Q_DECLARE_METATYPE(KindsReply)
Q_DECLARE_METATYPE(OutcomeReply)

class TestBiometricWrapper : public QObject {
    Q_OBJECT

    kestrim::AppLocalizationsEn english;
    // Gates hold a plain pointer to this service. As a member of the test object it outlives every
    // gate made inside a test function.
    FakeVerification service;

    // Passes neither an activity monitor nor a session watcher, so nothing outside the test can
    // lock this gate. It returns a unique_ptr so that a test can destroy the gate while an answer
    // is still pending.
    std::unique_ptr<BiometricWrapper> makeGate() {
        return std::make_unique<BiometricWrapper>(&service, english);
    }

private slots:
    // Qt Test calls this before each test function and each data row. The defaults describe a
    // device with an enrolled fingerprint, so a test that changes nothing reaches verifyUser.
    // Clearing holdAt, calls and requests keeps one row's traffic out of the next row's counts.
    void init() {
        service.supported = BoolReply::success(true);
        service.biometrics = BoolReply::success(true);
        service.enrolled = KindsReply::success({BiometricKind::Fingerprint});
        service.outcomes.clear();
        service.holdAt.clear();
        service.calls.clear();
        service.requests.clear();
    }

    void startsChecking() {
        const auto gate = makeGate();
        // The gate has been built but not started: checking is its initial state, not something
        // start() switches on.
        QVERIFY(gate->checking());
        QVERIFY(!gate->authenticated());
        QVERIFY(!gate->hasError());
    }

    // One row per way through checkAndAuth, with the first verification's answer.
    void checkAndAuth_data() {
        QTest::addColumn<BoolReply>("supported");
        QTest::addColumn<BoolReply>("biometrics");
        QTest::addColumn<KindsReply>("enrolled");
        // Rows that must not reach the prompt still carry an outcome, mostly Verified. In the
        // failing rows a stray prompt would therefore open the gate and break the authenticated
        // check as well as the call list.
        QTest::addColumn<OutcomeReply>("outcome");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<QString>("error"); // empty: none shown

        const auto yes = BoolReply::success(true);
        const auto no = BoolReply::success(false);
        const auto fingerprint = KindsReply::success({BiometricKind::Fingerprint});
        // A successful reply with an empty list means that nothing is enrolled. It is not the same
        // as a failed reply, which locks the gate with an error.
        const auto none = KindsReply::success({});
        const auto verified = OutcomeReply::success(VerificationOutcome::Verified);
        const auto cancelled = OutcomeReply::success(VerificationOutcome::NotVerified);
        const QStringList prompted = kProbe + QStringList{QStringLiteral("verifyUser")};

        // The other two probes would answer yes and fingerprint, but the expected list holds only
        // isDeviceSupported: a "no" there ends the flow before they are asked.
        QTest::newRow("no verification on the device: opens without a prompt")
            << no << yes << fingerprint << verified << QStringList{kProbe.first()} << true
            << QString();
        // Opening without a prompt at this stage takes both a "no" for biometrics and an empty
        // list of kinds. The next two rows turn one of the two around, and each of them must
        // prompt.
        QTest::newRow("no biometrics and none enrolled: opens without a prompt")
            << yes << no << none << verified << kProbe << true << QString();
        QTest::newRow("no biometrics but one kind enrolled: prompts")
            << yes << no << fingerprint << verified << prompted << true << QString();
        QTest::newRow("biometrics, none enrolled: prompts")
            << yes << yes << none << verified << prompted << true << QString();
        QTest::newRow("prompt cancelled: locked without a message")
            << yes << yes << fingerprint << cancelled << prompted << false << QString();
        QTest::newRow("verification error: locked with its text")
            << yes << yes << fingerprint << OutcomeReply::failure(QStringLiteral("Sensor broke"))
            << prompted << false << QStringLiteral("Sensor broke");
        // Unavailable comes back as a successful reply and opens the gate, while the failed reply
        // in the row above keeps it locked. The two must not be merged.
        QTest::newRow("no prompt can be shown: opens")
            << yes << yes << fingerprint << OutcomeReply::success(VerificationOutcome::Unavailable)
            << prompted << true << QString();
        QTest::newRow("support probe fails: locked with its text, no prompt")
            << BoolReply::failure(QStringLiteral("Authority failed")) << yes << fingerprint
            << verified << QStringList{kProbe.first()} << false
            << QStringLiteral("Authority failed");
        // Two calls are expected, isDeviceSupported and canCheckBiometrics. The failure ends the
        // flow, so enrolledBiometrics is not asked even though an answer is ready.
        QTest::newRow("biometrics probe fails")
            << yes << BoolReply::failure(QStringLiteral("No sensor service")) << fingerprint
            << verified << kProbe.mid(0, 2) << false << QStringLiteral("No sensor service");
        QTest::newRow("enrolled kinds fail")
            << yes << yes << KindsReply::failure(QStringLiteral("Enrolment unknown")) << verified
            << kProbe << false << QStringLiteral("Enrolment unknown");
        // The reply fails with a null string, so failure cannot be read off the text. The gate
        // fills in its own English sentence, which keeps hasError() true and the message readable.
        QTest::newRow("an error without words is still shown")
            << BoolReply::failure(QString()) << yes << fingerprint << verified
            << QStringList{kProbe.first()} << false << QStringLiteral("User verification failed.");
    }

    void checkAndAuth() {
        QFETCH(BoolReply, supported);
        QFETCH(BoolReply, biometrics);
        QFETCH(KindsReply, enrolled);
        QFETCH(OutcomeReply, outcome);
        QFETCH(QStringList, calls);
        QFETCH(bool, authenticated);
        QFETCH(QString, error);
        service.supported = supported;
        service.biometrics = biometrics;
        service.enrolled = enrolled;
        // Exactly one outcome is queued, because start() may prompt at most once.
        service.outcomes = {outcome};

        const auto gate = makeGate();
        gate->start();

        // Compares order as well as number, so a probe that is repeated, skipped or moved fails
        // here even if the gate ends in the right state.
        QCOMPARE(service.calls, calls);
        QVERIFY(!gate->checking());
        QCOMPARE(gate->authenticated(), authenticated);
        // The expected flag is derived from the text column: a gate with a message must report an
        // error, and one without must not.
        QCOMPARE(gate->hasError(), !error.isEmpty());
        QCOMPARE(gate->errorMessage(), error);
    }

    // The prompt stands in front of the locked page, not the spinner.
    void promptOpensOverTheLockedPage() {
        service.holdAt = QStringLiteral("verifyUser");
        const auto gate = makeGate();
        gate->start();
        // The request is recorded as soon as it is made, before it is answered, so it can be
        // counted while the prompt is still open.
        QCOMPARE(service.requests.size(), 1);
        QVERIFY(!gate->checking());
        QVERIFY(!gate->authenticated());

        // The outcome can be scripted after the request went out, because a held call picks up its
        // answer on release. It has to be set before release(), though.
        service.outcomes = {OutcomeReply::success(VerificationOutcome::Verified)};
        service.release();
        QVERIFY(gate->authenticated());
    }

    void cancelThenButtonPromptsAgain() {
        // Outcomes are used up in order: the first answers the prompt from start(), the second the
        // one from the button.
        service.outcomes = {OutcomeReply::success(VerificationOutcome::NotVerified),
                            OutcomeReply::success(VerificationOutcome::Verified)};
        const auto gate = makeGate();
        gate->start();
        QVERIFY(!gate->authenticated());
        QVERIFY(!gate->hasError());

        gate->requestAuthentication();
        QCOMPARE(service.requests.size(), 2);
        QVERIFY(gate->authenticated());
    }

    void probeErrorThenSuccessfulRetryOpens() {
        // This answer stays a failure for the whole test. The retry can open the gate only because
        // the button goes to the verification without depending on the support probe again.
        service.supported = BoolReply::failure(QStringLiteral("Authority failed"));
        const auto gate = makeGate();
        gate->start();
        QCOMPARE(gate->errorMessage(), QStringLiteral("Authority failed"));

        // The button clears the text while its request is open.
        service.holdAt = QStringLiteral("verifyUser");
        service.outcomes = {OutcomeReply::success(VerificationOutcome::Verified)};
        gate->requestAuthentication();
        // While the request is open the old error is already gone but the gate is still locked.
        // Clearing the text must not be mistaken for success.
        QVERIFY(!gate->hasError());
        QVERIFY(!gate->authenticated());
        service.release();
        QVERIFY(gate->authenticated());
        QVERIFY(!gate->hasError());
    }

    // Each press sends a request; once one has opened the gate, a late error changes nothing.
    void lateAnswerAfterOpeningIsDropped() {
        service.holdAt = QStringLiteral("verifyUser");
        const auto gate = makeGate();
        gate->start();
        gate->requestAuthentication();
        QCOMPARE(service.requests.size(), 2);
        // Both requests are pending, and release() answers them in order: Verified opens the gate,
        // then the failure arrives at a gate that is already open and must leave no message.
        service.outcomes = {OutcomeReply::success(VerificationOutcome::Verified),
                            OutcomeReply::failure(QStringLiteral("Too late"))};
        service.release();
        QVERIFY(gate->authenticated());
        QVERIFY(!gate->hasError());
    }

    void answerAfterGateIsGoneChangesNothing_data() {
        QTest::addColumn<QString>("holdAt");
        // Counts every call to the service: 1 is isDeviceSupported alone, 4 is the three probes
        // plus verifyUser. A flow that carried on after the first hold would ask more than one
        // question.
        QTest::addColumn<int>("callsAfterRelease");
        QTest::newRow("during the probe") << QStringLiteral("isDeviceSupported") << 1;
        QTest::newRow("during the verification") << QStringLiteral("verifyUser") << 4;
    }

    void answerAfterGateIsGoneChangesNothing() {
        QFETCH(QString, holdAt);
        QFETCH(int, callsAfterRelease);
        service.holdAt = holdAt;
        auto gate = makeGate();
        QSignalSpy authenticated(gate.get(), &BiometricWrapper::authenticatedChanged);
        gate->start();
        // Destroys the gate while its flow is suspended inside the held call. When release()
        // resumes it, the flow must notice that the gate is gone before it touches a member.
        gate.reset();

        service.outcomes = {OutcomeReply::success(VerificationOutcome::Verified)};
        service.release();
        // The flow stopped where it was: no further question to the service.
        QCOMPARE(service.calls.size(), callsAfterRelease);
        // The spy keeps its own record, so it can still be read after its sender is destroyed.
        QCOMPARE(authenticated.size(), 0);
    }

    void startRunsOnce() {
        // A cancelled prompt leaves the gate locked, so a second start() that was not ignored
        // would show up as a second request.
        service.outcomes = {OutcomeReply::success(VerificationOutcome::NotVerified)};
        const auto gate = makeGate();
        gate->start();
        gate->start();
        QCOMPARE(service.requests.size(), 1);
    }

    // What locks an open gate again, and when it may: only a gate the user passed by verifying
    // locks (one that opened without asking would open again without asking).
    void locksAgain_data() {
        QTest::addColumn<OutcomeReply>("outcome");
        // With supported set to false the queued Verified is not used. The gate opens without
        // asking, which is why those rows expect no locking.
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("locks");
        const auto verified = OutcomeReply::success(VerificationOutcome::Verified);
        const auto unavailable = OutcomeReply::success(VerificationOutcome::Unavailable);
        QTest::newRow("verified, idle") << verified << true << "idle" << true;
        QTest::newRow("verified, session locked") << verified << true << "session" << true;
        QTest::newRow("verified, asked directly") << verified << true << "lock()" << true;
        QTest::newRow("no verification on the device, idle")
            << verified << false << "idle" << false;
        QTest::newRow("no verification on the device, session locked")
            << verified << false << "session" << false;
        QTest::newRow("no prompt could appear, session locked")
            << unavailable << true << "session" << false;
    }

    void locksAgain() {
        QFETCH(OutcomeReply, outcome);
        QFETCH(bool, supported);
        QFETCH(QString, trigger);
        QFETCH(bool, locks);
        service.supported = BoolReply::success(supported);
        service.outcomes = {outcome};
        // The monitor takes ownership of the clock through the unique_ptr. This raw pointer is
        // kept only to move time and is valid as long as the monitor lives.
        auto* clock = new platformtest::FakeActivityClock;
        kestrim::ActivityMonitor activity{std::unique_ptr<kestrim::ActivityClock>(clock)};
        kestrim::SessionLockWatcher session;
        // Declared after the monitor and the session watcher, so it is destroyed before them and
        // its pointers to them stay valid throughout its life.
        BiometricWrapper gate(&service, english, &activity, &session);
        QSignalSpy locked(&gate, &BiometricWrapper::locked);
        gate.start();
        QVERIFY(gate.authenticated());
        QVERIFY(gate.unlockedOnce());
        QCOMPARE(activity.running(), locks); // idle time counts only where it can lock
        // Taken after opening because the rows differ: one request where the device asked, none
        // where verification is unsupported. Locking must add nothing to either count.
        const qsizetype prompts = service.requests.size();

        if (trigger == u"idle")
            clock->advance(kestrim::ActivityMonitor::kDefaultTimeout);
        else if (trigger == u"session")
            emit session.sessionLocked();
        else
            gate.lock();

        // A row that must not lock still fires its trigger, so it proves that the gate ignored the
        // event and not that nothing happened.
        QCOMPARE(gate.authenticated(), !locks);
        QCOMPARE(locked.count(), locks ? 1 : 0);
        QVERIFY(gate.unlockedOnce()); // the home screen stays
        QVERIFY(!gate.checking());
        QVERIFY(!gate.hasError());
        QCOMPARE(service.requests.size(), prompts); // no prompt until the user asks
    }

    // Locked again: the button verifies anew, a cancel keeps it locked, and idle time counts
    // from the new opening.
    void lockedGateOpensOnlyByVerifying() {
        service.outcomes = {OutcomeReply::success(VerificationOutcome::Verified),
                            OutcomeReply::success(VerificationOutcome::NotVerified),
                            OutcomeReply::success(VerificationOutcome::Verified)};
        auto* clock = new platformtest::FakeActivityClock;
        kestrim::ActivityMonitor activity{std::unique_ptr<kestrim::ActivityClock>(clock)};
        BiometricWrapper gate(&service, english, &activity, nullptr);
        QSignalSpy locked(&gate, &BiometricWrapper::locked);
        gate.start();
        clock->advance(kestrim::ActivityMonitor::kDefaultTimeout);
        QVERIFY(!gate.authenticated());
        // Locking also stops the monitor, which is what keeps the hour below from raising a second
        // locked signal.
        QVERIFY(!activity.running());

        // Time passing while locked locks nothing more.
        clock->advance(std::chrono::hours(1));
        QCOMPARE(locked.count(), 1);

        gate.requestAuthentication();
        QVERIFY(!gate.authenticated());
        gate.requestAuthentication();
        QVERIFY(gate.authenticated());
        QCOMPARE(service.requests.size(), 3);
        QVERIFY(activity.running());
        // Checks the limit from both sides: one second short of the timeout leaves the gate open,
        // and the last second locks it. Had the hour spent locked been counted, the first step
        // would already have locked it.
        clock->advance(kestrim::ActivityMonitor::kDefaultTimeout - std::chrono::seconds(1));
        QVERIFY(gate.authenticated());
        clock->advance(std::chrono::seconds(1));
        QVERIFY(!gate.authenticated());
        QCOMPARE(locked.count(), 2);
    }

    // A session lock during the first prompt has nothing to lock. It must neither emit locked nor
    // cancel the pending request, which still opens the gate on release.
    void lockBeforeOpeningDoesNothing() {
        service.holdAt = QStringLiteral("verifyUser");
        kestrim::SessionLockWatcher session;
        BiometricWrapper gate(&service, english, nullptr, &session);
        QSignalSpy locked(&gate, &BiometricWrapper::locked);
        gate.start();
        emit session.sessionLocked();
        QCOMPARE(locked.count(), 0);
        QVERIFY(!gate.unlockedOnce());
        service.outcomes = {OutcomeReply::success(VerificationOutcome::Verified)};
        service.release();
        QVERIFY(gate.authenticated());
    }

    // A null service is a permitted argument. It ends in a visible error, not in endless checking,
    // and pressing the button does not get past it.
    void withoutServiceStaysLocked() {
        BiometricWrapper gate(nullptr, english);
        gate.start();
        QVERIFY(!gate.checking());
        QVERIFY(!gate.authenticated());
        QVERIFY(gate.hasError());
        gate.requestAuthentication();
        QVERIFY(!gate.authenticated());
        QVERIFY(gate.hasError());
    }

    void requestInTheCataloguesLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("en") << "en"
                            << "Unlock Kestrim Auth to access your 2FA codes"
                            << "Authentication required"
                            << "Verify your identity"
                            << "Cancel";
        QTest::newRow("de") << "de"
                            << "Kestrim Auth entsperren, um Ihre 2FA-Codes anzuzeigen"
                            << "Authentifizierung erforderlich"
                            << "Identität bestätigen"
                            << "Abbrechen";
    }

    void requestInTheCataloguesLanguage() {
        QFETCH(QString, language);
        QFETCH(QString, reason);
        QFETCH(QString, title);
        QFETCH(QString, hint);
        QFETCH(QString, cancel);
        kestrim::AppLocalizationsDe german;
        // The two catalogues are different classes, so one branch is cast to the common base to
        // give the conditional a single type. The result refers to the existing objects and copies
        // neither.
        const kestrim::AppLocalizations& texts =
            language == u"de" ? static_cast<const kestrim::AppLocalizations&>(german) : english;

        BiometricWrapper gate(&service, texts);
        gate.start();
        QCOMPARE(service.requests.size(), 1);
        const VerificationRequest& request = service.requests.constFirst();
        QCOMPARE(request.reason, reason);
        QCOMPARE(request.title, title);
        QCOMPARE(request.hint, hint);
        QCOMPARE(request.cancelButton, cancel);
        // The error notice has no text of its own: its button reuses the cancel label in both
        // languages.
        QCOMPARE(request.errorNoticeButton, cancel);
        QVERIFY(!request.biometricOnly); // the device's PIN or password counts too
        QVERIFY(request.useErrorDialogs);
        QVERIFY(request.stickyAuth);
        QVERIFY(request.sensitiveTransaction);
    }
};

QTEST_GUILESS_MAIN(TestBiometricWrapper)
#include "tst_biometric_wrapper.moc"
