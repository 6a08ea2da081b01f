#include <QGuiApplication>
#include <string>

#include "snip/platform/translucency.h"

// Xlib after Qt: its macros (Bool, None, ...) break Qt's headers.
#include <X11/Xlib.h>

namespace snip::overlay {

// X11 blends alpha only through a compositing manager, which owns the _NET_WM_CM_S<screen>
// selection while it runs; without one, translucent pixels are shown as if opaque.
bool translucent_windows_blend() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return true;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    const bool owned = XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
    return owned;
}

}  // namespace snip::overlay
