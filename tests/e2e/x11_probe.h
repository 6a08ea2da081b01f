// Small X11 helpers for the end-to-end run, kept apart from Qt and GoogleTest headers
// (Xlib's macros clash with both).
#pragma once

#include <string>

namespace snip::test {

// Lines of text on the screen drawn in exactly this colour (the cores of the glyphs' strokes;
// colour emoji rarely hit it): rows holding it, grouped into bands.
int text_lines_in_colour(const std::string& display, int red, int green, int blue);

// What the window manager sends when the user closes a window (WM_DELETE_WINDOW).
void send_close_request(const std::string& display, unsigned long window);

}  // namespace snip::test
