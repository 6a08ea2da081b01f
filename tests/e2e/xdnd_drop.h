// A drag and drop from another program, as a file manager makes one: the XDND protocol's source
// side, enough to drop a list of files on a window. Kept apart from Qt and GoogleTest headers
// (Xlib's macros clash with both).
#pragma once

#include <string>

namespace snip::test {

struct DropOutcome {
    bool accepted = false;  // the target's last status before the drop took it
    bool finished = false;  // the target said the drop was done
    std::string action;     // the action it finished with ("XdndActionCopy"), when it said
    std::string failure;    // what went wrong on the way, if anything
};

// Drags `uri_list` (text/uri-list, proposed as a copy, a move allowed too) over `target`, a
// top-level window, to the screen point (`x`, `y`), drops it there, and serves the data until the
// target has finished or `limit_ms` has passed.
DropOutcome xdnd_drop(const std::string& display,
                      unsigned long target,
                      int x,
                      int y,
                      const std::string& uri_list,
                      int limit_ms);

}  // namespace snip::test
