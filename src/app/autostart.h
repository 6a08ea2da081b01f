// Whether the desktop starts this program, into the tray (--background), when the user logs in:
// an entry in the user's autostart folder on Linux, the user's Run value on Windows.
#pragma once

#include "local/result.h"

namespace snip::app {

// Makes the entry start the running executable, writing it again over one that names another
// (a copy that moved, an update installed elsewhere). A failure says why, for the user.
local::Status enable_autostart();
// No entry any more; none there is no failure.
local::Status disable_autostart();
bool autostart_enabled();

}  // namespace snip::app
