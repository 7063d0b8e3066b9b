/*
 * Detects when the app has gone without user input for a set time. An application-wide event
 * filter stamps the time of each input, and a clock wakes the monitor to compare that stamp with
 * the timeout. Input does not move the pending wake-up; a wake-up that comes too soon sets the
 * next one from the latest stamp. Both the wake-up and the filter can find the timeout passed, and
 * whichever does so first stops the count and reports idle. Counting begins with start(), which is
 * needed again after each idle report.
 */
#include "platform/activity_monitor.h"

#include "platform/platform_log.h"
#include "platform/preferences.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <ctime>

namespace kestrim {

SystemActivityClock::SystemActivityClock(QObject* parent)
    : ActivityClock(parent) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ActivityClock::woke);
}

ActivityClock::Duration SystemActivityClock::now() const {
#if defined(CLOCK_BOOTTIME)
    timespec reading{};
    // Falls through to the steady clock if this reading fails. The cast drops fractions of a
    // millisecond: 2 s and 500,900,000 ns give 2500 ms.
    if (clock_gettime(CLOCK_BOOTTIME, &reading) == 0)
        return std::chrono::duration_cast<Duration>(std::chrono::seconds(reading.tv_sec) +
                                                    std::chrono::nanoseconds(reading.tv_nsec));
#endif
    return std::chrono::duration_cast<Duration>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// Starting the single-shot timer again replaces the pending wake-up. A moment already past is
// clamped to zero: for `when` 300000 and a reading of 310000 the timer fires on the next pass of
// the event loop.
void SystemActivityClock::wakeAt(Duration when) {
    // The timer runs on a clock that may stand still in suspend: the monitor checks the reading
    // again when it wakes, and on the next input.
    m_timer.start(std::max(Duration::zero(), when - now()));
}

ActivityMonitor::ActivityMonitor(std::unique_ptr<ActivityClock> clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock ? std::move(clock) : std::make_unique<SystemActivityClock>()) {
    connect(m_clock.get(), &ActivityClock::woke, this, &ActivityMonitor::check);
}

ActivityMonitor::~ActivityMonitor() {
    if (m_filterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void ActivityMonitor::setTimeout(std::chrono::milliseconds timeout) {
    m_timeout = std::max(std::chrono::milliseconds::zero(), timeout);
    // The new timeout counts from the last input, not from this call: after 4 idle minutes, a
    // change to 3 minutes asks for a wake-up already due.
    if (m_running)
        schedule();
}

void ActivityMonitor::start() {
    // The flag keeps repeated calls from installing the filter again; they only restart the count.
    if (!m_filterInstalled && QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
        m_filterInstalled = true;
    }
    m_running = true;
    m_lastActivity = m_clock->now();
    schedule();
}

void ActivityMonitor::stop() {
    m_running = false;
    m_clock->cancelWake();
    if (m_filterInstalled && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
        m_filterInstalled = false;
    }
}

void ActivityMonitor::noteActivity() {
    if (!m_running)
        return;
    m_lastActivity = m_clock->now();
    // The wake-up already set stays: when it comes, check() sets the next one from here.
}

namespace {

bool isInput(QEvent::Type type) {
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

} // namespace

bool ActivityMonitor::eventFilter(QObject* watched, QEvent* event) {
    // Every input reaches a window first; the items inside it get their own copies after.
    if (!m_running || !watched->isWindowType() || !isInput(event->type()))
        return false;
    // Zero has to be excluded here, because any elapsed time would reach a timeout of 0 and the
    // input would be swallowed.
    const bool overdue = m_timeout > std::chrono::milliseconds::zero() &&
                         m_clock->now() - m_lastActivity >= m_timeout;
    if (overdue) {
        qCInfo(lcPlatform) << "Input after the idle timeout had passed unnoticed; reporting idle";
        m_running = false;
        m_clock->cancelWake();
        emit idle();
        return true;
    }
    noteActivity();
    return false;
}

// With a 300000 ms timeout started at 0 and input at 200000, the wake-up at 300000 finds only
// 100000 ms elapsed and schedules the next for 500000.
void ActivityMonitor::check() {
    if (!m_running || m_timeout <= std::chrono::milliseconds::zero())
        return;
    if (m_clock->now() - m_lastActivity >= m_timeout) {
        // Cleared before the signal, so that a slot calling start() from idle() is not undone
        // afterwards.
        m_running = false;
        emit idle();
        return;
    }
    schedule();
}

std::chrono::minutes autoLockTimeout(const Preferences& preferences) {
    const int minutes = preferences.intValue(QString::fromLatin1(Preferences::kAutoLockMinutes))
                            .value_or(int(ActivityMonitor::kDefaultTimeout.count()));
    return std::chrono::minutes(std::max(0, minutes));
}

void ActivityMonitor::schedule() {
    if (m_timeout <= std::chrono::milliseconds::zero()) {
        m_clock->cancelWake();
        return;
    }
    m_clock->wakeAt(m_lastActivity + m_timeout);
}

} // namespace kestrim
