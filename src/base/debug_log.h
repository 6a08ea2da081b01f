// Diagnostics: the `debug` line writer and the process-wide log behind it.
// Off (the shipped build) nothing is written anywhere and no log file is created.
#pragma once

#include <chrono>
#include <sstream>
#include <string>
#include <string_view>

namespace snip {

enum class LogLevel { Debug, Info, Warning, Error, Critical };

// Sets up the process-wide log. With `enabled` the log appends to `log_path`
// (UTF-8, level debug and above), which is made readable by the user only, new or not;
// without, only critical records pass, to stderr.
// May be called again (tests); the previous log file is closed.
void init_diagnostics(bool enabled, const std::string& log_path = "snip_app.log");
bool debug_enabled();

// One record in the process-wide log (the file only, never stdout).
void log_record(LogLevel level, std::string_view message);
void flush_diagnostics();

// "2026-12-16 19:57:02,123 [DEBUG] message\n"
std::string format_log_record(std::chrono::system_clock::time_point when,
                              LogLevel level,
                              std::string_view message);

// Writes one finished debug line to stdout and to the log.
void debug_line(std::string_view line);

namespace detail {
inline void append_debug_value(std::ostringstream& out, bool value) {
    out << (value ? "true" : "false");
}
template <typename T>
void append_debug_value(std::ostringstream& out, const T& value) {
    out << value;
}
}  // namespace detail

// Renders each value as text and joins them with one blank: debug("Logout error:", what).
template <typename... Args>
void debug(const Args&... args) {
    if (!debug_enabled())
        return;
    std::ostringstream out;
    bool first = true;
    ((out << (first ? "" : " "), detail::append_debug_value(out, args), first = false), ...);
    debug_line(out.str());
}

}  // namespace snip
