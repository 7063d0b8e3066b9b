/*
 * Times the frames of a Qt Quick window and samples the process's own CPU time and memory,
 * printing each figure as it becomes known. Two paths run side by side: the window's frameSwapped
 * signal drives the start-up figures and the frame counter, while timers set in markExecStart
 * drive the memory and idle figures, then the redraw cost, the extra phase and the exit. The frame
 * path can run on the render thread, so what it shares with the GUI thread is atomic,
 * mutex-guarded or handed over by a posted call. The window must be attached and the exec start
 * marked before the event loop runs.
 */
#include "bench/ui/ui_probe.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace kestrim::bench {

UiProbe::UiProbe(const QElapsedTimer& sinceMain, Options options)
    : m_sinceMain(sinceMain)
    , m_options(options) {}

UiProbe::Options UiProbe::parseOptions(const QStringList& arguments) {
    Options options;
    // A missing option, or one that comes last with no value after it, keeps the default; text
    // that is not a number reads as 0.
    const auto value = [&](const QString& name, double fallback) {
        const int at = int(arguments.indexOf(name));
        return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toDouble() : fallback;
    };
    options.rssAtS = value(QStringLiteral("--rss-at"), options.rssAtS);
    options.idleFromS = value(QStringLiteral("--idle-from"), options.idleFromS);
    options.idleToS = value(QStringLiteral("--idle-to"), options.idleToS);
    options.firstFrameOnly = arguments.contains(QStringLiteral("--first-frame-only"));
    options.frameCost = int(value(QStringLiteral("--frame-cost"), 0));
    return options;
}

void UiProbe::attach(QQuickWindow* window) {
    m_window = window;
    // A queued slot would add the GUI thread's delay to every timestamp, so the time is taken
    // where the signal is emitted.
    connect(window, &QQuickWindow::frameSwapped, this, &UiProbe::onFrameSwapped,
            Qt::DirectConnection); // emitted on the render thread
}

void UiProbe::markExecStart() {
    // Zero point of sinceExecMs, and so of every frame time.
    m_execStartNs = m_sinceMain.nsecsElapsed();
    if (m_options.firstFrameOnly)
        return;
    QTimer::singleShot(int(m_options.rssAtS * 1000), this,
                       [] { print(QStringLiteral("rss_kb"), double(residentKb()), 0); });
    // Shared because both timer callbacks run after this function has returned: the first fills in
    // the starting values, the second subtracts them.
    auto cpuAtStart = std::make_shared<double>();
    auto framesAtStart = std::make_shared<int>();
    QTimer::singleShot(int(m_options.idleFromS * 1000), this, [this, cpuAtStart, framesAtStart] {
        *cpuAtStart = cpuSeconds();
        *framesAtStart = m_frames.load();
    });
    QTimer::singleShot(int(m_options.idleToS * 1000), this, [this, cpuAtStart, framesAtStart] {
        const double seconds = m_options.idleToS - m_options.idleFromS;
        // With the default window of 5 to 35 s, 0.6 s of CPU time gives 0.6 / 30 * 100 = 2.00.
        // Busy threads add up, so the figure can pass 100.
        print(QStringLiteral("idle_cpu_pct"), (cpuSeconds() - *cpuAtStart) / seconds * 100.0, 2);
        print(QStringLiteral("idle_frames"), m_frames.load() - *framesAtStart, 0);
        print(QStringLiteral("idle_seconds"), seconds, 0);
        const auto afterFrameCost = [this] {
            if (m_extra)
                m_extra(*this, [this] { finish(); });
            else
                finish();
        };
        if (m_options.frameCost > 0)
            measureFrameCost(afterFrameCost);
        else
            afterFrameCost();
    });
}

void UiProbe::measureFrameCost(std::function<void()> done) {
    // Each swapped frame asks for the next one, so that nothing but redrawing runs meanwhile.
    auto frames = std::make_shared<int>(0);
    // The handle exists only once connect() has returned, yet the lambda needs it to disconnect
    // itself, hence the shared holder.
    auto connection = std::make_shared<QMetaObject::Connection>();
    const double cpuAtStart = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    *connection = connect(
        m_window, &QQuickWindow::frameSwapped, this,
        [this, frames, connection, cpuAtStart, wall, done] {
            // With a frame cost of 3, frames 1 and 2 each request another and the third reports,
            // so both totals are divided by 3.
            if (++*frames < m_options.frameCost) {
                m_window->update();
                return;
            }
            disconnect(*connection);
            print(QStringLiteral("frame_cpu_ms"), (cpuSeconds() - cpuAtStart) * 1e3 / *frames, 2);
            print(QStringLiteral("frame_wall_ms"), double(wall.elapsed()) / *frames, 2);
            done();
        },
        Qt::QueuedConnection);
    m_window->update();
}

void UiProbe::markContentReady() {
    m_contentPending = true;
}

void UiProbe::waitForContent() {
    m_waitForContent = true;
}

double UiProbe::sinceExecMs() const {
    return double(m_sinceMain.nsecsElapsed() - m_execStartNs) / 1e6;
}

void UiProbe::onFrameSwapped() {
    // Read before any other work, so that the bookkeeping below does not count towards the frame
    // time.
    const double now = sinceExecMs();
    ++m_frames;
    const bool first = !m_firstFrameSeen.exchange(true);
    // The exchange takes the flag and clears it in one step, so one markContentReady() yields one
    // content frame.
    const bool content = m_contentPending.exchange(false);
    if (first || content) {
        const double mainMs = double(m_sinceMain.nsecsElapsed()) / 1e6;
        const double processMs = processAgeMs();
        // Printing and quitting are left to the probe's own thread, with the times already
        // captured by value. That also keeps m_contentShown on a single thread.
        QMetaObject::invokeMethod(this, [this, first, content, now, mainMs, processMs] {
            if (first) {
                print(QStringLiteral("first_frame_ms"), now, 2);
                print(QStringLiteral("main_to_first_frame_ms"), mainMs, 2);
                print(QStringLiteral("process_to_first_frame_ms"), processMs, 0);
            }
            if (content) {
                m_contentShown = true;
                print(QStringLiteral("content_frame_ms"), now, 2);
                print(QStringLiteral("process_to_content_frame_ms"), processMs, 0);
            }
            // When content is awaited, the first frame alone does not quit; the call that reports
            // the content frame does.
            if (m_options.firstFrameOnly && (!m_waitForContent || m_contentShown))
                finish();
        });
    }
    // Collecting is switched on and off from outside the frame path, possibly while the render
    // thread is appending here.
    std::lock_guard lock(m_mutex);
    if (m_collecting)
        m_collected.push_back(now);
}

void UiProbe::startCollecting() {
    std::lock_guard lock(m_mutex);
    m_collected.clear();
    m_collecting = true;
}

std::vector<double> UiProbe::stopCollecting() {
    std::lock_guard lock(m_mutex);
    m_collecting = false;
    return std::exchange(m_collected, {});
}

void UiProbe::finish() {
    std::fflush(stdout);
    QCoreApplication::quit();
}

void UiProbe::print(const QString& key, double value, int decimals) {
    std::printf("%s=%.*f\n", qPrintable(key), decimals, value);
    std::fflush(stdout);
}

double UiProbe::cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    // User plus system time, summed over all threads since the process started, so callers use
    // differences between two readings.
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long UiProbe::residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

double UiProbe::processAgeMs() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold spaces) start at the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // The split begins at field 3, the process state, so field 22 sits at index 22 - 3 = 19.
    const double startTicks = fields.value(19).toDouble(); // field 22 of the whole line
    timespec now{};
    // Start ticks are counted from boot with suspended time included, so the clock must include it
    // too. At 100 ticks per second, 12345 ticks are 123450 ms.
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    return nowMs - startTicks * 1e3 / double(sysconf(_SC_CLK_TCK));
}

void printFrameStats(const QString& prefix, const std::vector<double>& framesMs, double seconds) {
    double maxGap = 0;
    // Frames at 0, 16 and 50 ms give a largest gap of 34; fewer than two frames leave it at 0.
    for (std::size_t i = 1; i < framesMs.size(); ++i)
        maxGap = std::max(maxGap, framesMs[i] - framesMs[i - 1]);
    UiProbe::print(prefix + QStringLiteral("_frames"), double(framesMs.size()), 0);
    UiProbe::print(prefix + QStringLiteral("_fps"), double(framesMs.size()) / seconds, 1);
    UiProbe::print(prefix + QStringLiteral("_max_gap_ms"), maxGap, 1);
}

} // namespace kestrim::bench
