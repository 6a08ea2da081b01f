// Whether the desktop blends translucent windows with what lies beneath them.
#pragma once

namespace snip::overlay {

// True where a window with an alpha channel shows the screen through it. Call after the
// QApplication exists.
bool translucent_windows_blend();

}  // namespace snip::overlay
