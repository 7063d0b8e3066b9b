#include "fake_verification.h"
#include "l10n/app_localizations_de.h"
#include "l10n/app_localizations_en.h"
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

const QStringList kProbe{QStringLiteral("isDeviceSupported"), QStringLiteral("canCheckBiometrics"),
                         QStringLiteral("enrolledBiometrics")};

} // namespace

Q_DECLARE_METATYPE(BoolReply)
Q_DECLARE_METATYPE(KindsReply)
Q_DECLARE_METATYPE(OutcomeReply)

class TestBiometricWrapper : public QObject {
    Q_OBJECT

    kestrim::AppLocalizationsEn english;
    FakeVerification service;

    std::unique_ptr<BiometricWrapper> makeGate() {
        return std::make_unique<BiometricWrapper>(&service, english);
    }

private slots:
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
        QVERIFY(gate->checking());
        QVERIFY(!gate->authenticated());
        QVERIFY(!gate->hasError());
    }

    // One row per way through checkAndAuth, with the first verification's answer.
    void checkAndAuth_data() {
        QTest::addColumn<BoolReply>("supported");
        QTest::addColumn<BoolReply>("biometrics");
        QTest::addColumn<KindsReply>("enrolled");
        QTest::addColumn<OutcomeReply>("outcome");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<QString>("error"); // empty: none shown

        const auto yes = BoolReply::success(true);
        const auto no = BoolReply::success(false);
        const auto fingerprint = KindsReply::success({BiometricKind::Fingerprint});
        const auto none = KindsReply::success({});
        const auto verified = OutcomeReply::success(VerificationOutcome::Verified);
        const auto cancelled = OutcomeReply::success(VerificationOutcome::NotVerified);
        const QStringList prompted = kProbe + QStringList{QStringLiteral("verifyUser")};

        QTest::newRow("no verification on the device: opens without a prompt")
            << no << yes << fingerprint << verified << QStringList{kProbe.first()} << true
            << QString();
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
        QTest::newRow("no prompt can be shown: opens")
            << yes << yes << fingerprint << OutcomeReply::success(VerificationOutcome::Unavailable)
            << prompted << true << QString();
        QTest::newRow("support probe fails: locked with its text, no prompt")
            << BoolReply::failure(QStringLiteral("Authority failed")) << yes << fingerprint
            << verified << QStringList{kProbe.first()} << false
            << QStringLiteral("Authority failed");
        QTest::newRow("biometrics probe fails")
            << yes << BoolReply::failure(QStringLiteral("No sensor service")) << fingerprint
            << verified << kProbe.mid(0, 2) << false << QStringLiteral("No sensor service");
        QTest::newRow("enrolled kinds fail")
            << yes << yes << KindsReply::failure(QStringLiteral("Enrolment unknown")) << verified
            << kProbe << false << QStringLiteral("Enrolment unknown");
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
        service.outcomes = {outcome};

        const auto gate = makeGate();
        gate->start();

        QCOMPARE(service.calls, calls);
        QVERIFY(!gate->checking());
        QCOMPARE(gate->authenticated(), authenticated);
        QCOMPARE(gate->hasError(), !error.isEmpty());
        QCOMPARE(gate->errorMessage(), error);
    }

    // The prompt stands in front of the locked page, not the spinner.
    void promptOpensOverTheLockedPage() {
        service.holdAt = QStringLiteral("verifyUser");
        const auto gate = makeGate();
        gate->start();
        QCOMPARE(service.requests.size(), 1);
        QVERIFY(!gate->checking());
        QVERIFY(!gate->authenticated());

        service.outcomes = {OutcomeReply::success(VerificationOutcome::Verified)};
        service.release();
        QVERIFY(gate->authenticated());
    }

    void cancelThenButtonPromptsAgain() {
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
        service.supported = BoolReply::failure(QStringLiteral("Authority failed"));
        const auto gate = makeGate();
        gate->start();
        QCOMPARE(gate->errorMessage(), QStringLiteral("Authority failed"));

        // The button clears the text while its request is open.
        service.holdAt = QStringLiteral("verifyUser");
        service.outcomes = {OutcomeReply::success(VerificationOutcome::Verified)};
        gate->requestAuthentication();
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
        service.outcomes = {OutcomeReply::success(VerificationOutcome::Verified),
                            OutcomeReply::failure(QStringLiteral("Too late"))};
        service.release();
        QVERIFY(gate->authenticated());
        QVERIFY(!gate->hasError());
    }

    void answerAfterGateIsGoneChangesNothing_data() {
        QTest::addColumn<QString>("holdAt");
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
        gate.reset();

        service.outcomes = {OutcomeReply::success(VerificationOutcome::Verified)};
        service.release();
        // The flow stopped where it was: no further question to the service.
        QCOMPARE(service.calls.size(), callsAfterRelease);
        QCOMPARE(authenticated.size(), 0);
    }

    void startRunsOnce() {
        service.outcomes = {OutcomeReply::success(VerificationOutcome::NotVerified)};
        const auto gate = makeGate();
        gate->start();
        gate->start();
        QCOMPARE(service.requests.size(), 1);
    }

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
        QCOMPARE(request.errorNoticeButton, cancel);
        QVERIFY(!request.biometricOnly); // the device's PIN or password counts too
        QVERIFY(request.useErrorDialogs);
        QVERIFY(request.stickyAuth);
        QVERIFY(request.sensitiveTransaction);
    }
};

QTEST_GUILESS_MAIN(TestBiometricWrapper)
#include "tst_biometric_wrapper.moc"
