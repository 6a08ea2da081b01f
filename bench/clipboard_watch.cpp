/*
 * Listens on its own X connection for changes of the CLIPBOARD owner and times the next one by the
 * steady clock when it is read. Both methods drain one event queue, so forget_earlier goes before
 * the action being timed and next_owner after it.
 */
#include "clipboard_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

namespace snip::test {
namespace {

Display* x(void* display) {
    return static_cast<Display*>(display);
}

}  // namespace

ClipboardWatch::ClipboardWatch(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    Display* const display = x(display_);
    int event_base = 0, error_base = 0;
    if (!display || !XFixesQueryExtension(display, &event_base, &error_base))
        return;
    // Until this is set, notify_ stays -1 and usable() is false.
    notify_ = event_base + XFixesSelectionNotify;
    XFixesSelectSelectionInput(display, DefaultRootWindow(display),
                               XInternAtom(display, "CLIPBOARD", False),
                               XFixesSetSelectionOwnerNotifyMask);
    XSync(display, False);
}

ClipboardWatch::~ClipboardWatch() {
    if (display_)
        XCloseDisplay(x(display_));
}

void ClipboardWatch::forget_earlier() {
    // The round trip brings in events already sent, so the loop drops them too.
    XSync(x(display_), False);
    while (XPending(x(display_))) {
        XEvent event;
        XNextEvent(x(display_), &event);
    }
}

std::optional<ClipboardWatch::Clock::time_point> ClipboardWatch::next_owner(
    std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        // Xlib may already hold events that poll cannot see on the socket.
        while (XPending(x(display_))) {
            XEvent event;
            XNextEvent(x(display_), &event);
            if (event.type == notify_)
                return Clock::now();
        }
        pollfd ready{ConnectionNumber(x(display_)), POLLIN, 0};
        poll(&ready, 1, 5);
    }
    return std::nullopt;
}

}  // namespace snip::test
