// Choosing the run mode from the command line, and running main mode.
#pragma once

#include <string>
#include <vector>

namespace snip::app {

// Snip mode is chosen by an argument exactly equal to "--qt-snip", at any position.
bool is_snip_mode(const std::vector<std::string>& arguments);

// Builds the main window and runs the event loop until the window is gone. The picture library
// starts just after the window's first frame, on this thread.
int run_main_mode(int& argc, char** argv);

}  // namespace snip::app
