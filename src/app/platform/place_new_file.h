// Giving a finished file its final name without ever replacing what already has that name.
#pragma once

#include <string>

namespace snip::app {

// Moves the file at `from` to `to`, both UTF-8 paths in the same folder, when nothing (file,
// folder or link) is at `to`. Checking and moving are one step, so a file that appears there
// meanwhile is never replaced: the move fails and `from` stays. Empty on success, else why not.
std::string place_new_file(const std::string& from, const std::string& to);

}  // namespace snip::app
