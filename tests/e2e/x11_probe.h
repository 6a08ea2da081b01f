// Small X11 helpers for the end-to-end run, kept apart from Qt and GoogleTest headers
// (Xlib's macros clash with both).
#pragma once

#include <string>
#include <vector>

namespace snip::test {

// Lines of text on the screen drawn in exactly this colour (the cores of the glyphs' strokes;
// colour emoji rarely hit it): rows holding it, grouped into bands.
int text_lines_in_colour(const std::string& display, int red, int green, int blue);

// Gives each of these Unicode letters a key of its own on the server's keyboard, unless one
// already types it. xdotool then types them with keys that were there when the program started;
// otherwise it remaps a spare key for each letter on the fly, and a program may miss a letter
// typed right after such a change. False when the server has too few spare keys.
bool add_keys_for(const std::string& display, const std::vector<unsigned>& letters);

// Whether a tray host owns the system tray of the first screen.
bool has_system_tray(const std::string& display);

// Where a viewable window of process `pid` that a tray host has taken in (reparented below a
// window other than the root) lies on the screen; false when there is none yet.
struct ScreenBox {
    int x = 0, y = 0, width = 0, height = 0;
};
bool embedded_icon_of(const std::string& display, long pid, ScreenBox* box);

// What the window manager sends when the user closes a window (WM_DELETE_WINDOW).
void send_close_request(const std::string& display, unsigned long window);

}  // namespace snip::test
