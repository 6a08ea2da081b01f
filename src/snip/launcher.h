// The launcher in the main process: runs snip mode as a child process and returns the path of
// the captured picture, or the text of the failure that the snip flow shows to the user.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace snip::overlay {

struct SnipLaunch {
    std::string program;  // empty: this program's own executable
    std::vector<std::string> arguments{"--qt-snip"};
    std::chrono::milliseconds time_limit{std::chrono::seconds(120)};
    // How long a waiting child may take to answer that it shows the overlay. One that is stuck
    // (stopped, swapped out, hung on the display) is ended past it, and a new child shows the
    // overlay instead.
    std::chrono::milliseconds shown_limit{std::chrono::seconds(2)};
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

// Every child reads its standard input, a pipe from the launcher that stays open until the child
// has ended: at the end of its input (the launcher dismissed it, or ended however it ended) the
// child ends with DISMISSED_EXIT_CODE and without a picture, also while the overlay is up.
// A child started with STANDBY_ARGUMENT after the launch's arguments waits, its application
// ready, for the line SHOW_COMMAND on its standard input. It answers with the line SHOWN_REPLY on
// its standard output, before anything else it writes there, and shows the overlay. On any other
// first line it ends with DISMISSED_EXIT_CODE.
inline const char* const STANDBY_ARGUMENT = "--standby";
inline const char* const SHOW_COMMAND = "show";
inline const char* const SHOWN_REPLY = "shown";
inline constexpr int DISMISSED_EXIT_CODE = 11;

inline const char* const INVALID_PATH_TEXT = "qt-snip did not return a valid file path.";

// Blocks the calling thread until the child has ended or the time limit has passed (the child
// is then killed). Needs no event loop, so any thread may call it.
SnipResult run_qt_snip_subprocess(const SnipLaunch& launch = {});

// Keeps a snip child started ahead, waiting to be told to show the overlay, so that a snip
// starts without the wait for a new process and its connection to the display: a snip from the
// shortcut comes up in about the time a window takes to appear. The children run on a thread of
// this object's own; every member may be called from any thread.
class SnipStandby {
public:
    explicit SnipStandby(SnipLaunch launch);
    // Dismisses the waiting child and ends the thread; a snip under way is waited for.
    ~SnipStandby();
    SnipStandby(const SnipStandby&) = delete;
    SnipStandby& operator=(const SnipStandby&) = delete;

    // Starts a child that waits, unless one does already. Returns at once.
    void prepare();
    // Ends the waiting child, if any. Returns at once.
    void dismiss();
    // As run_qt_snip_subprocess: the waiting child shows the overlay; where none waits (none
    // was prepared, or it has ended meanwhile) or it does not answer within the launch's
    // shown_limit (it is then ended), a child is started to show it at once. Once the snip has
    // ended, the next child is started to wait.
    SnipResult run();

private:
    struct Thread;
    std::unique_ptr<Thread> thread_;
};

// How the launcher reads an ended child: its exit code (negative: the signal that ended it) and
// both of its streams as they came.
SnipResult read_snip_output(int exit_code, const std::string& output, const std::string& errors);

}  // namespace snip::overlay
