/*
 * Builds each event as one finished string, then writes it to standard error under a mutex, so
 * that lines from several threads do not mix. The quiet flag is atomic because it is read before
 * that lock is taken.
 */
#include "server/common/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace kestrim::sync {

namespace {
std::mutex g_mutex;
std::atomic<bool> g_quiet{false};

const char* levelName(LogLevel level) {
    switch (level) {
    case LogLevel::Info:
        return "info";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Error:
        return "error";
    }
    // Reached only by a value outside the enumerators.
    return "info";
}
} // namespace

void setQuiet(bool quiet) {
    g_quiet = quiet;
}

void logLine(std::string_view module, LogLevel level, std::string_view text) {
    if (level == LogLevel::Info && g_quiet)
        return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Milliseconds within the current second: 1234567 since the epoch leaves 567, printed as
    // ".567Z".
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    // Fills our own buffer; gmtime() would share a static one between threads.
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string line;
    line.reserve(64 + text.size());
    line += stamp;
    char ms[8];
    std::snprintf(ms, sizeof ms, ".%03dZ", int(millis));
    line += ms;
    line += " kestrim-sync[";
    line += module;
    line += "] ";
    line += levelName(level);
    line += ": ";
    line += text;
    line += '\n';
    std::lock_guard lock(g_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace kestrim::sync
