/*
 * Asks an X server about its windows and screen, and changes its keyboard, over a connection
 * opened and closed within each exported call, so nothing is kept between calls. A display that
 * cannot be opened gives false or -1, and send_close_request then just returns. The search for a
 * tray icon walks the window tree downwards from the root, reading the process id of the viewable
 * windows it meets, and stops at the first match.
 */
#include "x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <set>

namespace snip::test {
namespace {

// Gives -1 when the window carries no usable process id, which no real process has, so such a
// window never matches.
long pid_of(Display* display, Window window) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    // Xlib hands out format 32 data as an array of longs, 8 bytes each on 64-bit Linux, so the
    // value is read as unsigned long and not as a 32-bit type.
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32 && count == 1)
        pid = long(*reinterpret_cast<unsigned long*>(data));
    // Freed whatever the checks above said: Xlib can allocate a buffer even for a property with no
    // items.
    if (data)
        XFree(data);
    return pid;
}

// Depth-first search. At depth 0 the children are top-level windows, which are searched but never
// taken, because an embedded icon lies below another window. Skipping a window that is not
// viewable loses nothing, as its descendants cannot be viewable either.
bool find_embedded(Display* display, Window window, long pid, int depth, ScreenBox* box) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        if (depth > 0 && pid_of(display, children[i]) == pid) {
            Window ignored = 0;
            // The attributes give a position relative to the parent, so the window's own corner is
            // translated to the root: a borderless icon at (4, 2) in a tray at (1000, 740) lies at
            // (1004, 742).
            XTranslateCoordinates(display, children[i], root, 0, 0, &box->x, &box->y, &ignored);
            box->width = attributes.width;
            box->height = attributes.height;
            found = true;
        } else {
            found = find_embedded(display, children[i], pid, depth + 1, box);
        }
    }
    if (children)
        XFree(children);
    return found;
}

}  // namespace

bool has_system_tray(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display)
        return false;
    const bool owned =
        XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False)) != None;
    XCloseDisplay(display);
    return owned;
}

bool embedded_icon_of(const std::string& display_name, long pid, ScreenBox* box) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display)
        return false;
    const bool found = find_embedded(display, DefaultRootWindow(display), pid, 0, box);
    XCloseDisplay(display);
    return found;
}

// Returns -1 when the display or its image cannot be had, and 0 when the colour is simply not
// there. Pixels are read as 8 bits each of red, green and blue, with red highest.
int text_lines_in_colour(const std::string& display_name, int red, int green, int blue) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display)
        return -1;
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    XImage* image =
        XGetImage(display, RootWindow(display, screen), 0, 0, width, height, AllPlanes, ZPixmap);
    int bands = -1;
    if (image) {
        bands = 0;
        // Far enough above the screen that a hit in row 0 already opens a band.
        int last_row = -100;
        for (int y = 0; y < height; ++y) {
            int hits = 0;
            for (int x = 0; x < width && hits < 3; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
                if (r == red && g == green && b == blue)
                    ++hits;
            }
            if (hits >= 3) {
                // Gaps of up to three empty rows stay within one band: after a hit in row 12, row
                // 16 continues it (difference 4) and row 17 starts another (difference 5).
                if (y - last_row > 4)
                    ++bands;
                last_row = y;
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return bands;
}

bool add_keys_for(const std::string& display_name, const std::vector<unsigned>& letters) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display)
        return false;
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    int width = 0;
    KeySym* map = XGetKeyboardMapping(display, KeyCode(min_code), max_code - min_code + 1, &width);
    const auto spare = [&](int code) {
        for (int level = 0; level < width; ++level)
            if (map[(code - min_code) * width + level] != NoSymbol)
                return false;
        return true;
    };
    bool enough = true;
    // Only moves forward, so a key given away here is never taken for spare again, although `map`
    // still shows the keyboard as it was before the changes.
    int code = min_code;
    std::set<KeySym> added;
    for (const unsigned letter : letters) {
        // Latin-1 letters keep their code as keysym; the others are Unicode keysyms.
        KeySym symbol = letter <= 0xff ? KeySym(letter) : KeySym(0x1000000 | letter);
        // A letter typed by an existing key needs none. `added` catches a letter listed twice
        // without relying on Xlib's own copy of the keymap being up to date. A letter such as
        // 0x1ea3 is looked up as 0x1001ea3.
        if (XKeysymToKeycode(display, symbol) != 0 || !added.insert(symbol).second)
            continue;
        while (code <= max_code && !spare(code))
            ++code;
        if (code > max_code) {
            // Keys given to earlier letters stay in place.
            enough = false;
            break;
        }
        XChangeKeyboardMapping(display, code, 1, &symbol, 1);
        XSync(display, False);
        ++code;
    }
    XFree(map);
    XCloseDisplay(display);
    return enough;
}

void send_close_request(const std::string& display_name, unsigned long window) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
}

}  // namespace snip::test
