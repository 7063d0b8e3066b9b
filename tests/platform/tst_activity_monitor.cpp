// The idle timeout: input to the app's windows keeps it from firing, a fake clock drives it.
#include "fake_activity_clock.h"
#include "platform/activity_monitor.h"
#include "platform/preferences.h"

#include <QGuiApplication>
#include <QHash>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using kestrim::ActivityMonitor;
using platformtest::FakeActivityClock;
using namespace std::chrono_literals;

namespace {

// Preferences held in a map that the test fills directly.
class IntPreferences : public kestrim::Preferences {
public:
    // A missing key has to be nullopt. QHash::value() alone would return 0 for it, and a stored 0
    // means that the timeout is off.
    std::optional<int> intValue(const QString& key) const override {
        return values.contains(key) ? std::optional(values.value(key)) : std::nullopt;
    }
    QHash<QString, int> values;
};

// A window that counts what reaches it, to see which input the monitor lets through.
class CountingWindow : public QWindow {
public:
    // Presses only: a full click or keystroke adds one, and its release adds nothing.
    int keyPresses = 0;
    int mousePresses = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++keyPresses; }
    void mousePressEvent(QMouseEvent*) override { ++mousePresses; }
};

enum class Input { Key, MouseButton, MouseMove, Wheel, Touch };

// Sends one complete user action of the given kind to the window, so one test body can serve every
// kind.
void send(QWindow& window, Input input) {
    switch (input) {
    case Input::Key:
        QTest::keyClick(&window, Qt::Key_A);
        break;
    case Input::MouseButton:
        QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(10, 10));
        break;
    case Input::MouseMove:
        QTest::mouseMove(&window, QPoint(20, 20));
        break;
    case Input::Wheel: {
        // The pixel delta is left empty and the angle delta carries the scroll. The event is sent
        // directly, so it has been handled when sendEvent returns.
        QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(&window, &wheel);
        break;
    }
    case Input::Touch: {
        // Static, so the device is created on first use and shared by later calls.
        static QPointingDevice* device = QTest::createTouchDevice();
        // Each temporary sequence sends its event when it is destroyed at the end of the
        // statement, so press and release arrive as two events in this order.
        QTest::touchEvent(&window, device).press(0, QPoint(10, 10));
        QTest::touchEvent(&window, device).release(0, QPoint(10, 10));
        break;
    }
    }
}

} // namespace

// Needed to use Input as a test data column; the macro has to stand outside the namespace.
Q_DECLARE_METATYPE(Input)

class TestActivityMonitor : public QObject {
    Q_OBJECT

    struct Fixture {
        // The monitor takes ownership through the unique_ptr below, and this raw pointer only lets
        // the test move the time. The member order matters: the clock must exist before the
        // monitor, and the monitor before the spy.
        FakeActivityClock* clock = new FakeActivityClock;
        ActivityMonitor monitor{std::unique_ptr<kestrim::ActivityClock>(clock)};
        QSignalSpy idle{&monitor, &ActivityMonitor::idle};
        CountingWindow window;
        Fixture() {
            // All tests start from this five-minute timeout; the times they advance are chosen
            // around it.
            monitor.setTimeout(5min);
            window.resize(100, 100);
            window.show();
        }
    };

private slots:
    void idleAfterTheTimeoutWithoutInput() {
        Fixture f;
        f.monitor.start();
        // Pins the limit to the millisecond: nothing at 4:59.999, a report at exactly 5:00.
        f.clock->advance(5min - 1ms);
        QCOMPARE(f.idle.count(), 0);
        f.clock->advance(1ms);
        QCOMPARE(f.idle.count(), 1);
        // Once per idle period: the clock running on reports nothing more.
        f.clock->advance(30min);
        QCOMPARE(f.idle.count(), 1);
        // Reporting idle also stops the monitor; counting again takes a new start().
        QVERIFY(!f.monitor.running());
    }

    void inputToAWindowRestartsTheCount_data() {
        QTest::addColumn<Input>("input");
        QTest::newRow("key") << Input::Key;
        QTest::newRow("mouse button") << Input::MouseButton;
        QTest::newRow("mouse move") << Input::MouseMove;
        QTest::newRow("wheel") << Input::Wheel;
        QTest::newRow("touch") << Input::Touch;
    }

    void inputToAWindowRestartsTheCount() {
        QFETCH(Input, input);
        Fixture f;
        f.monitor.start();
        f.clock->advance(4min);
        // Input at minute 4 moves the deadline from 5 to 9. So nothing is reported at minute 8,
        // where the old deadline would have passed, and the report comes at 9.
        send(f.window, input);
        f.clock->advance(4min);
        QCOMPARE(f.idle.count(), 0);
        f.clock->advance(1min);
        QCOMPARE(f.idle.count(), 1);
    }

    // Events that are not the user's (a repaint, a timer) do not count as use.
    void otherEventsDoNotCount() {
        Fixture f;
        f.monitor.start();
        f.clock->advance(4min);
        QEvent update(QEvent::UpdateRequest);
        QGuiApplication::sendEvent(&f.window, &update);
        QFocusEvent focus(QEvent::FocusIn);
        QGuiApplication::sendEvent(&f.window, &focus);
        // The deadline is still minute 5. Had either event counted as use, it would have moved to
        // 9 and the count would be 0.
        f.clock->advance(1min);
        QCOMPARE(f.idle.count(), 1);
    }

    // The wake-up came late (the machine slept): the first input reports idle and is not
    // delivered to what the app showed before.
    void overdueInputReportsIdleAndIsSwallowed_data() {
        QTest::addColumn<Input>("input");
        // Just the two kinds whose presses CountingWindow counts, since the test checks what
        // reaches the window.
        QTest::newRow("key") << Input::Key;
        QTest::newRow("mouse button") << Input::MouseButton;
    }

    void overdueInputReportsIdleAndIsSwallowed() {
        QFETCH(Input, input);
        Fixture f;
        f.monitor.start();
        f.clock->cancelWake(); // as if the timer had not fired yet
        f.clock->advance(2h);
        // Two hours are past the deadline, but without a wake-up nothing has looked at the time
        // yet; the input below is what triggers the check.
        QCOMPARE(f.idle.count(), 0);
        send(f.window, input);
        QCOMPARE(f.idle.count(), 1);
        QCOMPARE(f.window.keyPresses, 0);
        QCOMPARE(f.window.mousePresses, 0);
        // Once stopped, input passes untouched.
        send(f.window, input);
        // The sum fits both data rows: one counter is 1 and the other stays 0, depending on the
        // input kind.
        QCOMPARE(f.window.keyPresses + f.window.mousePresses, 1);
        QCOMPARE(f.idle.count(), 1);
    }

    void stoppedMonitorNeverReports() {
        Fixture f;
        f.monitor.start();
        f.monitor.stop();
        // Stopping has to withdraw the wake-up too, otherwise the advance below would fire it.
        QVERIFY(!f.clock->pendingWake());
        f.clock->advance(1h);
        send(f.window, Input::Key);
        QCOMPARE(f.idle.count(), 0);
        QCOMPARE(f.window.keyPresses, 1);
    }

    // A new start counts afresh, also after an idle report.
    void restartCountsFromThen() {
        Fixture f;
        f.monitor.start();
        f.clock->advance(5min);
        QCOMPARE(f.idle.count(), 1);
        f.clock->advance(3min);
        // Timeline: idle at minute 5, new start at 8. At 12 only four minutes have passed since
        // then, and the second report comes at 13.
        f.monitor.start();
        f.clock->advance(4min);
        QCOMPARE(f.idle.count(), 1);
        f.clock->advance(1min);
        QCOMPARE(f.idle.count(), 2);
    }

    void zeroTimeoutNeverReports() {
        Fixture f;
        f.monitor.setTimeout(0ms);
        f.monitor.start();
        // Zero means off, so start() must not ask for a wake-up. Taken as a real timeout, it would
        // be due at once, and the fake clock fires a due wake-up inside wakeAt().
        QVERIFY(!f.clock->pendingWake());
        f.clock->advance(24h);
        send(f.window, Input::Key);
        QCOMPARE(f.idle.count(), 0);
        QCOMPARE(f.window.keyPresses, 1);
    }

    void timeoutFromThePreferences_data() {
        QTest::addColumn<bool>("set");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("minutes");
        // Unset and a stored 0 differ: the first gives the default of five minutes, the second
        // turns the timeout off. The stored column is not used in this row.
        QTest::newRow("unset: five minutes") << false << 0 << 5;
        QTest::newRow("one minute") << true << 1 << 1;
        QTest::newRow("an hour") << true << 60 << 60;
        QTest::newRow("zero turns it off") << true << 0 << 0;
        // Negative values are raised to 0, so they mean off and do not produce a deadline in the
        // past.
        QTest::newRow("negative turns it off") << true << -3 << 0;
    }

    void timeoutFromThePreferences() {
        QFETCH(bool, set);
        QFETCH(int, stored);
        QFETCH(int, minutes);
        IntPreferences preferences;
        if (set)
            preferences.values.insert(QStringLiteral("auto_lock_minutes"), stored);
        QCOMPARE(kestrim::autoLockTimeout(preferences), std::chrono::minutes(minutes));
    }

    // The system clock moves forward and its wake-up arrives through the event loop.
    void systemClockWakesUp() {
        kestrim::SystemActivityClock clock;
        QSignalSpy woke(&clock, &kestrim::ActivityClock::woke);
        const auto start = clock.now();
        // wakeAt() takes a point on the clock's own scale, not a delay, hence the addition to
        // now().
        clock.wakeAt(start + 1ms);
        QVERIFY(woke.wait());
        QVERIFY(clock.now() > start);
    }
};

// The windows and input events need a QGuiApplication, which this macro provides.
QTEST_MAIN(TestActivityMonitor)
#include "tst_activity_monitor.moc"
