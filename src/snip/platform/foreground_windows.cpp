#include <windows.h>

#include "snip/platform/foreground.h"

namespace snip::overlay {

// Windows lets only the process the user last dealt with (here the launcher, which has just had
// the shortcut or the click) bring a window to the front. A child that started long before would
// come up behind the active window and without the keyboard, so Esc would not reach it: the
// launcher hands its right on.
void allow_to_take_focus(std::int64_t process_id) {
    if (process_id > 0)
        AllowSetForegroundWindow(static_cast<DWORD>(process_id));
}

}  // namespace snip::overlay
