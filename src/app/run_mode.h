// Choosing the run mode from the command line, and running main mode.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace snip::app {

// Snip mode is chosen by an argument exactly equal to "--qt-snip", at any position.
bool is_snip_mode(const std::vector<std::string>& arguments);

// Runs `task` once on the UI thread, just after the first frame of the top-level `window` (the
// expose that paints it), or `limit` after this call if no frame came by then: a window that
// starts fully covered is exposed only once uncovered.
void after_first_frame(QWidget* window,
                       std::function<void()> task,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(500));

// Builds main mode and runs the event loop until its window has closed. What the first frame
// doesn't show waits until just after it, on this thread: the entries are filled from the
// remembered login, then the picture library starts.
int run_main_mode(int& argc, char** argv);

}  // namespace snip::app
