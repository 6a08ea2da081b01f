#include <windows.h>

#include "snip/platform/hide_native_window.h"

namespace snip::overlay {

// Hides the window through the window system directly as well, so that the overlay is off the
// screen before the grab even if Qt defers its own hide.
void hide_native_window(WId window) {
    ShowWindow(reinterpret_cast<HWND>(window), SW_HIDE);
}

}  // namespace snip::overlay
