#pragma once

#include <string_view>

namespace kestrim::sync {

// One line per event on standard error: "<UTC time> kestrim-sync[<module>] <level>: <text>".
// Each module passes its own fixed name ("http", "accounts", "store", "mail", "main").
// Callers never pass a password, token, vault, request body or mail body.
enum class LogLevel { Info, Warning, Error };

void logLine(std::string_view module, LogLevel level, std::string_view text);

inline void logInfo(std::string_view module, std::string_view text) {
    logLine(module, LogLevel::Info, text);
}
inline void logWarning(std::string_view module, std::string_view text) {
    logLine(module, LogLevel::Warning, text);
}
inline void logError(std::string_view module, std::string_view text) {
    logLine(module, LogLevel::Error, text);
}

// Silences Info lines (tests that drive thousands of requests); warnings and errors still show.
void setQuiet(bool quiet);

} // namespace kestrim::sync
