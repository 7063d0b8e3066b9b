#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class QQuickWindow;

namespace kestrim::bench {

// Measures a Qt Quick window from inside its process and prints the figures as "key=value"
// lines on stdout:
//   first_frame_ms            exec() start to the first frame on screen
//   main_to_first_frame_ms    main() start to the first frame
//   process_to_first_frame_ms process start (kernel's start time, 10 ms steps) to the first frame
//   content_frame_ms          exec() start to the first frame after markContentReady() (if used)
//   process_to_content_frame_ms  process start to that frame: the app's start-up headline
//   rss_kb                    resident memory at --rss-at seconds
//   idle_cpu_pct, idle_frames CPU time (all threads) and frames between --idle-from and --idle-to
//   frame_cpu_ms, frame_wall_ms  with --frame-cost N: CPU time (all threads) and wall time per
//                             frame over N frames redrawn back to back after the idle phase, the
//                             cost of one redraw of the unchanged window (steadier than idle CPU)
// Then runs the optional extra phases (setExtraPhases) and quits.
class UiProbe : public QObject {
    Q_OBJECT

public:
    struct Options {
        double rssAtS = 5;
        double idleFromS = 5;
        double idleToS = 35;
        bool firstFrameOnly = false; // quit right after the first frame (for repeated start-ups)
        int frameCost = 0;           // frames to redraw back to back after the idle phase
    };

    // `sinceMain` was started at the top of main().
    UiProbe(const QElapsedTimer& sinceMain, Options options);

    // Adds the probe's options (--rss-at, --idle-from, --idle-to, --first-frame-only,
    // --frame-cost) to an
    // argument list parse; returns the options read, defaults where absent.
    static Options parseOptions(const QStringList& arguments);

    void attach(QQuickWindow* window);
    // Call right before QGuiApplication::exec(); starts the schedule.
    void markExecStart();
    // The window's real content is in place; the next frame is `content_frame_ms`.
    void markContentReady();
    // With --first-frame-only, quit only once the content frame has been shown too.
    void waitForContent();

    // Milliseconds since exec() start.
    double sinceExecMs() const;

    // Frame times (ms since exec start) recorded while collect() is active.
    void startCollecting();
    std::vector<double> stopCollecting();

    // Runs after the idle measurement; must call `done` once finished.
    using Phase = std::function<void(UiProbe& probe, std::function<void()> done)>;
    void setExtraPhases(Phase phases) { m_extra = std::move(phases); }

    static void print(const QString& key, double value, int decimals = 1);
    static double cpuSeconds();
    static long residentKb();
    static double processAgeMs(); // since the kernel started the process

private:
    void onFrameSwapped();
    void measureFrameCost(std::function<void()> done);
    void finish();

    QElapsedTimer m_sinceMain;
    Options m_options;
    QQuickWindow* m_window = nullptr;
    qint64 m_execStartNs = -1;
    std::atomic<bool> m_firstFrameSeen{false};
    std::atomic<bool> m_contentPending{false};
    std::atomic<int> m_frames{0};
    bool m_waitForContent = false;
    bool m_contentShown = false; // GUI thread
    std::mutex m_mutex;
    bool m_collecting = false;
    std::vector<double> m_collected;
    Phase m_extra;
};

// Frame statistics of one collected run: frames, frames per second, largest gap.
void printFrameStats(const QString& prefix, const std::vector<double>& framesMs, double seconds);

} // namespace kestrim::bench
