/*
 * Checks a list model that shows one-time codes with a countdown, using a replaceable clock in
 * most tests so that codes and seconds are known in advance. The tests build a two-entry vault,
 * give the model a clock and then either read its roles directly or record its dataChanged signals
 * and compare rows and roles. Two tests run on real time instead, because they check when the
 * model updates by itself. The vault is declared before the model that is built on it, so it
 * outlives the model.
 */
#include "core/totp.h"
#include "core/vault.h"
#include "ui/vault_list_model.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

using kestrim::Vault;
using kestrim::VaultListModel;
using Urgency = VaultListModel::Urgency;

namespace {

// Entry 0 is the RFC 6238 SHA-1 seed (30-second period); entry 1 has 8 digits and a 60-second
// period.
constexpr const char* kVault =
    R"([{"name":"GitHub","username":"me","issuer":"github.com","secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"},)"
    R"({"name":"Bank","secret":"JBSWY3DPEHPK3PXP","digits":8,"period":60}])";

// Dereferences the parse result without a check, so kVault has to stay a document the reader
// accepts.
Vault sampleVault() {
    return *kestrim::readVaultDocument(kVault);
}

// Lists are compared element by element, so the order of the roles here has to match the order in
// which the model emits them.
const QList<int> kCountdownRoles{VaultListModel::SecondsLeftRole, VaultListModel::ProgressRole,
                                 VaultListModel::UrgencyRole};
const QList<int> kCodeRoles{VaultListModel::CodeRole, VaultListModel::CodeTextRole,
                            VaultListModel::NextTextRole};

struct Change {
    int first;
    int last;
    QList<int> roles;
};

// Turns the recorded signals into rows and roles, then empties the spy, so each call returns just
// what was emitted since the one before.
QList<Change> changes(QSignalSpy& spy) {
    QList<Change> result;
    for (const QList<QVariant>& signal : spy)
        result << Change{signal.at(0).toModelIndex().row(), signal.at(1).toModelIndex().row(),
                         signal.at(2).value<QList<int>>()};
    spy.clear();
    return result;
}

} // namespace

class TestVaultListModel : public QObject {
    Q_OBJECT

private slots:
    void rolesShowCodesAndCountdown_data();
    void rolesShowCodesAndCountdown();
    void rolesAreNamedForQml();
    void updateChangesCountdownEachSecondAndCodesAtPeriodStart();
    void setClockShowsTheNewTimeAtOnce();
    void updatesFollowTheClocksSeconds();
    void rowsStartTheUpdates();
};

// The rows sit on both sides of each urgency limit. At 54'999 ms the second is still 54, which is
// 24 s into the period and leaves 6; one millisecond later 5 are left and the urgency changes.
// 1111111109 is 29 s into its period, so 1 s is left.
void TestVaultListModel::rolesShowCodesAndCountdown_data() {
    QTest::addColumn<qint64>("millis");
    QTest::addColumn<QString>("codeText");
    QTest::addColumn<int>("secondsLeft");
    QTest::addColumn<double>("progress");
    QTest::addColumn<Urgency>("urgency");
    // Codes at 59 s and 1111111109 s are the RFC's.
    QTest::newRow("full bar") << 30'000LL << "287 082" << 30 << 1.0 << Urgency::Normal;
    QTest::newRow("11 s left, still normal")
        << 49'000LL << "287 082" << 11 << 11.0 / 30 << Urgency::Normal;
    QTest::newRow("10 s left, warning")
        << 50'000LL << "287 082" << 10 << 10.0 / 30 << Urgency::Warning;
    QTest::newRow("6 s left, warning")
        << 54'999LL << "287 082" << 6 << 6.0 / 30 << Urgency::Warning;
    QTest::newRow("5 s left, danger") << 55'000LL << "287 082" << 5 << 5.0 / 30 << Urgency::Danger;
    QTest::newRow("last second, leading zero")
        << 1111111109'000LL << "081 804" << 1 << 1.0 / 30 << Urgency::Danger;
}

void TestVaultListModel::rolesShowCodesAndCountdown() {
    QFETCH(qint64, millis);
    QFETCH(QString, codeText);
    QFETCH(int, secondsLeft);
    QFETCH(double, progress);
    QFETCH(Urgency, urgency);
    Vault vault = sampleVault();
    VaultListModel model(vault);
    // The clock returns the same instant on every call, so the roles read below all describe one
    // moment.
    model.setClock([millis] { return millis; });
    const QModelIndex first = model.index(0);
    QCOMPARE(first.data(VaultListModel::CodeTextRole).toString(), codeText);
    QCOMPARE(first.data(VaultListModel::CodeRole).toString(), QString(codeText).remove(' '));
    // The next code is the one a full 30 s period later, whatever the position within the current
    // period.
    QCOMPARE(
        first.data(VaultListModel::NextTextRole).toString(),
        QString::fromStdString(kestrim::fmt(kestrim::generateTOTP(vault.at(0), millis + 30'000))));
    QCOMPARE(first.data(VaultListModel::SecondsLeftRole).toInt(), secondsLeft);
    QCOMPARE(first.data(VaultListModel::ProgressRole).toDouble(), progress);
    QCOMPARE(Urgency(first.data(VaultListModel::UrgencyRole).toInt()), urgency);
    // The second entry: 8 digits, 60-second period.
    QCOMPARE(model.index(1).data(VaultListModel::CodeTextRole).toString().size(), 9);
    // The text of the 8-digit code is 9 characters long because of the space between its halves.
    // The vault has two entries, so row 2 does not exist.
    QVERIFY(!model.index(2).isValid());
}

void TestVaultListModel::rolesAreNamedForQml() {
    // An empty vault is enough, since the names are asked of the model and not of a row.
    Vault vault;
    VaultListModel model(vault);
    const QList<QByteArray> names = model.roleNames().values();
    for (const char* name : {"displayName", "username", "name", "issuer", "entryId", "code",
                             "codeText", "nextText", "secondsLeft", "progress", "urgency"})
        QVERIFY2(names.contains(name), name);
}

void TestVaultListModel::updateChangesCountdownEachSecondAndCodesAtPeriodStart() {
    Vault vault = sampleVault();
    VaultListModel model(vault);
    qint64 now = 29'500;
    // The clock reads `now` by reference, so assigning to it moves the model's time. It is set
    // before the spy exists, which keeps the signal of setClock out of the counts. No event loop
    // runs in this test, so the explicit update() calls are what drives the model.
    model.setClock([&now] { return now; });
    QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);

    // Within the same second: nothing to redraw.
    now = 29'900;
    model.update();
    QCOMPARE(spy.count(), 0);

    // 30 s starts a period of the 30-second entry only.
    const QString before = model.index(0).data(VaultListModel::CodeRole).toString();
    now = 30'003;
    model.update();
    // The countdown signal comes first and spans both rows; the code signal follows and spans only
    // row 0, as the 60-second entry is still in its first period.
    QList<Change> seen = changes(spy);
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0).first, 0);
    QCOMPARE(seen.at(0).last, 1);
    QCOMPARE(seen.at(0).roles, kCountdownRoles);
    QCOMPARE(seen.at(1).first, 0);
    QCOMPARE(seen.at(1).last, 0);
    QCOMPARE(seen.at(1).roles, kCodeRoles);
    QVERIFY(model.index(0).data(VaultListModel::CodeRole).toString() != before);

    // A second later: the countdown only.
    now = 31'003;
    model.update();
    seen = changes(spy);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.at(0).roles, kCountdownRoles);

    // 60 s starts a period of both entries: one range for the codes.
    now = 60'003;
    model.update();
    seen = changes(spy);
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(1).first, 0);
    QCOMPARE(seen.at(1).last, 1);
    QCOMPARE(seen.at(1).roles, kCodeRoles);

    // A clock that jumps a whole period ahead changes the codes of the periods it crossed.
    now = 90'003;
    model.update();
    seen = changes(spy);
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(1).roles, kCodeRoles);
    // Going from 60 s to 90 s crosses a boundary for row 0, while row 1 stays in its period from
    // 60 s to 119 s, so the range ends at row 0.
    QCOMPARE(seen.at(1).last, 0);
}

void TestVaultListModel::setClockShowsTheNewTimeAtOnce() {
    Vault vault = sampleVault();
    VaultListModel model(vault);
    model.setClock([] { return 30'000; });
    QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
    model.setClock([] { return 1111111109'000LL; });
    // One signal is expected for the second setClock, with no update() call and no wait in
    // between.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(model.index(0).data(VaultListModel::CodeTextRole).toString(), QString("081 804"));
    QCOMPARE(model.shownTime(), 1111111109'000LL);
}

void TestVaultListModel::updatesFollowTheClocksSeconds() {
    // Whatever the start's place within a second, each update comes after a second boundary of
    // the clock the codes are computed from, never twice within one second.
    Vault vault = sampleVault();
    VaultListModel model(vault);
    // Shifts the real clock so that it starts about 700 ms into a second. The first boundary is
    // then roughly 300 ms away, and a timer that merely ticks once a second from the start would
    // be out of step.
    const qint64 offset = 1'000'000'000'700 - QDateTime::currentMSecsSinceEpoch();
    const auto clock = [offset] { return QDateTime::currentMSecsSinceEpoch() + offset; };
    model.setClock(clock);
    const qint64 startSecond = clock() / 1000;
    QList<qint64> seconds;
    connect(&model, &QAbstractItemModel::dataChanged, &model,
            [&](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                // A period start also emits a signal for the codes within the same second;
                // counting it would look like a repeated update.
                if (roles == kCountdownRoles)
                    seconds << model.shownTime() / 1000;
            });
    // Three updates need about 2.3 s, so the limit leaves room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(seconds.size() >= 3, 6000);
    QVERIFY(seconds.first() > startSecond);
    for (qsizetype i = 1; i < seconds.size(); ++i)
        QVERIFY2(seconds.at(i) > seconds.at(i - 1), "two updates within one second");
}

void TestVaultListModel::rowsStartTheUpdates() {
    // An empty list has nothing to count down: the first entries, added one by one or read all
    // at once, start the updates.
    Vault vault;
    VaultListModel model(vault);
    QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
    model.append(sampleVault().at(0));
    // wait() returns true only for a signal that arrives while it runs, so whatever append()
    // emitted itself does not count.
    QVERIFY(spy.wait(2000));
    // Empties the list again, so that replaceAll() also starts from a model with no rows.
    model.removeAt(0);
    model.replaceAll(sampleVault().entries());
    spy.clear();
    QVERIFY(spy.wait(2000));
}

// A core application without a GUI is enough here and still provides the event loop that the
// waiting tests need.
QTEST_GUILESS_MAIN(TestVaultListModel)
#include "tst_vault_list_model.moc"
