// The launcher in the main process: runs snip mode as a child process and returns the path of
// the captured picture, or the text of the failure that the snip flow shows to the user.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace snip::overlay {

struct SnipLaunch {
    std::string program;  // empty: this program's own executable
    std::vector<std::string> arguments{"--qt-snip"};
    std::chrono::milliseconds time_limit{std::chrono::seconds(120)};
};

struct SnipResult {
    std::string path;        // the captured PNG file (UTF-8), on success
    std::string error;       // the failure's text, on failure
    bool cancelled = false;  // the user ended the overlay without a picture: neither of the above

    bool ok() const { return error.empty() && !cancelled; }
};

// How the child says that the user cancelled (Esc, the right button): an exit code of its own,
// so that the launcher tells it from a failure, which ends with another code or an error line.
inline constexpr int CANCELLED_EXIT_CODE = 10;

inline const char* const INVALID_PATH_TEXT = "qt-snip did not return a valid file path.";

// Blocks the calling thread until the child has ended or the time limit has passed (the child
// is then killed). Needs no event loop, so any thread may call it.
SnipResult run_qt_snip_subprocess(const SnipLaunch& launch = {});

// How the launcher reads an ended child: its exit code (negative: the signal that ended it) and
// both of its streams as they came.
SnipResult read_snip_output(int exit_code, const std::string& output, const std::string& errors);

}  // namespace snip::overlay
