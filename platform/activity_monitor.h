#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>

namespace kestrim {

class Preferences;

// The time source of the idle timeout: a reading that only moves forward, and one wake-up call.
class ActivityClock : public QObject {
    Q_OBJECT

public:
    using Duration = std::chrono::milliseconds;

    using QObject::QObject;

    // Time since an arbitrary origin that does not change while the app runs.
    virtual Duration now() const = 0;
    // Emits woke() once now() has reached `when` (at once when it has already); a later call
    // replaces an earlier one.
    virtual void wakeAt(Duration when) = 0;
    virtual void cancelWake() = 0;

signals:
    void woke();
};

// The machine's clock. On Linux it counts time spent in suspend as well, so a laptop that slept
// for an hour is idle for that hour.
class SystemActivityClock final : public ActivityClock {
    Q_OBJECT

public:
    explicit SystemActivityClock(QObject* parent = nullptr);

    Duration now() const override;
    void wakeAt(Duration when) override;
    void cancelWake() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

// Watches the user's input to the app's windows (keys, mouse buttons and movement, wheel, touch,
// tablet) and says when none came for the timeout. Input that arrives after the timeout has
// passed unnoticed (the wake-up came late, say after a suspend) reports idle first and is not
// delivered, so it cannot act on a screen that should have been hidden.
class ActivityMonitor : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::minutes kDefaultTimeout{5};

    // Without a clock, the system's.
    explicit ActivityMonitor(std::unique_ptr<ActivityClock> clock = nullptr,
                             QObject* parent = nullptr);
    ~ActivityMonitor() override;

    // 0 never reports idle.
    void setTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout() const { return m_timeout; }

    // Starts counting from now (and watching the application's input); stop() ends both.
    void start();
    void stop();
    bool running() const { return m_running; }

    // Counts as use of the app.
    void noteActivity();

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // No input for the timeout; once per idle period, until the next start().
    void idle();

private:
    void check();
    void schedule();

    std::unique_ptr<ActivityClock> m_clock;
    std::chrono::milliseconds m_timeout = kDefaultTimeout;
    ActivityClock::Duration m_lastActivity{};
    bool m_running = false;
    bool m_filterInstalled = false;
};

// The auto_lock_minutes preference: 5 minutes unless set; 0 (or less) turns the idle lock off.
std::chrono::minutes autoLockTimeout(const Preferences& preferences);

} // namespace kestrim
