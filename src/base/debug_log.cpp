/*
 * Writes diagnostics to a log file and, for debug_line(), to stdout as well, while they are
 * switched on. init_diagnostics() opens the file and sets the switch; the writers test that switch
 * first, then take the mutex that keeps lines whole and in order. With the switch off, only
 * Critical records get out, to stderr.
 */
#include "base/debug_log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>

#include "base/platform/local_time.h"
#include "base/platform/private_file.h"

namespace snip {
namespace {

std::atomic<bool> g_enabled{false};
std::mutex g_mutex;  // guards g_file and the order of lines on stdout
std::FILE* g_file = nullptr;

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warning:
            return "WARNING";
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Critical:
            return "CRITICAL";
    }
    return "DEBUG";
}

// The caller holds g_mutex. The switch is read again here because init_diagnostics() may have
// changed it between the caller's first test and the lock.
void write_record_locked(LogLevel level, std::string_view message) {
    const std::string record = format_log_record(std::chrono::system_clock::now(), level, message);
    if (g_enabled.load()) {
        if (g_file) {
            std::fwrite(record.data(), 1, record.size(), g_file);
            // Flushed per record, so that a crash of the process does not lose the lines before
            // it.
            std::fflush(g_file);
        }
    } else if (level == LogLevel::Critical) {
        std::fwrite(record.data(), 1, record.size(), stderr);
    }
}

}  // namespace

void init_diagnostics(bool enabled, const std::string& log_path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A repeated call closes the earlier file first, so at most one is open.
    if (g_file) {
        std::fclose(g_file);
        g_file = nullptr;
    }
    if (enabled) {
        // The log may hold service replies and account details: the user's eyes only.
        g_file = open_private_for_append(log_path);
        if (!g_file)
            std::cerr << "Cannot open log file " << log_path << '\n';
    }
    // Set even when the file could not be opened: debug_line() then still reaches stdout.
    g_enabled.store(enabled);
}

bool debug_enabled() {
    return g_enabled.load(std::memory_order_relaxed);
}

void log_record(LogLevel level, std::string_view message) {
    if (!g_enabled.load(std::memory_order_relaxed) && level != LogLevel::Critical)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    write_record_locked(level, message);
}

void flush_diagnostics() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::fflush(stdout);
    if (g_file)
        std::fflush(g_file);
}

std::string format_log_record(std::chrono::system_clock::time_point when,
                              LogLevel level,
                              std::string_view message) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    // The remainder is the part within the second: 12345 ms gives 345, written ",345". Times
    // before 1970 can give a negative remainder, which is written as 000.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    const std::tm local = local_time(seconds);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char millis_text[8];
    std::snprintf(millis_text, sizeof millis_text, ",%03d",
                  static_cast<int>(millis < 0 ? 0 : millis));

    std::string record;
    // Stamp, milliseconds, longest level name, brackets and newline take 36 characters, so 48
    // spares a second allocation.
    record.reserve(message.size() + 48);
    record.append(stamp).append(millis_text).append(" [").append(level_name(level)).append("] ");
    record.append(message).push_back('\n');
    return record;
}

void debug_line(std::string_view line) {
    if (!g_enabled.load())
        return;
    // One lock covers both outputs, which keeps their order the same. Calling log_record() here
    // would lock the mutex twice.
    std::lock_guard<std::mutex> lock(g_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    write_record_locked(LogLevel::Debug, line);
}

}  // namespace snip
