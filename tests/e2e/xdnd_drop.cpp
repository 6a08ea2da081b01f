/*
 * Plays the source of a drag by talking to the target directly, without moving the pointer. A
 * small window takes the XDND selection, announces itself with enter and position messages, and
 * then an event loop hands out the file list on request and turns the target's first status into a
 * drop or a leave. The loop ends when the target finishes, refuses or runs out of time.
 * Connection, window and selection last for one call.
 */
#include "xdnd_drop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

namespace snip::test {
namespace {

// The highest version spoken here; a target that announces a lower one is addressed in its own.
constexpr long XDND_VERSION = 5;

// Atom numbers belong to one server, so they are looked up anew for each connection. Passing False
// makes the server create a name that it does not know yet.
struct Atoms {
    Atom aware, selection, enter, position, status, drop, finished, leave, copy, move, uri_list,
        targets, action_list;
    explicit Atoms(Display* d)
        : aware(XInternAtom(d, "XdndAware", False)),
          selection(XInternAtom(d, "XdndSelection", False)),
          enter(XInternAtom(d, "XdndEnter", False)),
          position(XInternAtom(d, "XdndPosition", False)),
          status(XInternAtom(d, "XdndStatus", False)),
          drop(XInternAtom(d, "XdndDrop", False)),
          finished(XInternAtom(d, "XdndFinished", False)),
          leave(XInternAtom(d, "XdndLeave", False)),
          copy(XInternAtom(d, "XdndActionCopy", False)),
          move(XInternAtom(d, "XdndActionMove", False)),
          uri_list(XInternAtom(d, "text/uri-list", False)),
          targets(XInternAtom(d, "TARGETS", False)),
          action_list(XInternAtom(d, "XdndActionList", False)) {}
};

// Format 32 carries five longs. Callers put the source window in `l0`, which tells the target
// where its replies go.
void send(Display* display, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

// The target's XDND version, 0 when it takes no drops.
long aware_version(Display* display, Window window, const Atoms& atoms) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long version = 0;
    // The property is of type ATOM although it holds a plain version number, so asking for another
    // type would return no data.
    if (XGetWindowProperty(display, window, atoms.aware, 0, 1, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32 && count == 1)
        version = long(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return version;
}

// The data a target asks for, given as the selection's owner does.
void answer(Display* display,
            const XSelectionRequestEvent& request,
            const Atoms& atoms,
            const std::string& uri_list) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // None means refusal. It stays so for a target type not offered here, and the reply is still
    // sent, so the requestor is not left waiting.
    reply.xselection.property = None;
    // Older clients may leave the property out; the convention is then to use the target's atom as
    // its name.
    const Atom property = request.property ? request.property : request.target;
    if (request.target == atoms.uri_list) {
        // The data must be in place before the notification goes out, because the requestor reads
        // it on receiving that. Format 8 counts bytes, so the list goes without a closing zero.
        XChangeProperty(display, request.requestor, property, atoms.uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uri_list.data()),
                        int(uri_list.size()));
        reply.xselection.property = property;
    } else if (request.target == atoms.targets) {
        const Atom offered[] = {atoms.targets, atoms.uri_list};
        // Format 32 expects an array of longs, which is what Atom is.
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
        reply.xselection.property = property;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

}  // namespace

DropOutcome xdnd_drop(const std::string& display_name,
                      unsigned long target,
                      int x,
                      int y,
                      const std::string& uri_list,
                      int limit_ms) {
    DropOutcome outcome;
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) {
        outcome.failure = "cannot open the display";
        return outcome;
    }
    const Atoms atoms(display);
    // Never mapped: it only serves as the selection's owner and as the address for the target's
    // replies.
    const Window source =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // A move is offered too, as file managers do.
    const Atom actions[] = {atoms.copy, atoms.move};
    XChangeProperty(display, source, atoms.action_list, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(actions), 2);
    // Owned before the first message, since a target may ask for the data while the drag is still
    // over it.
    XSetSelectionOwner(display, atoms.selection, source, CurrentTime);

    // A target at version 4 is addressed as 4, one at 6 as 5, and a window that is not aware gives
    // 0 and is turned away below.
    const long version = std::min(aware_version(display, target, atoms), XDND_VERSION);
    if (version < 3) {
        outcome.failure = "the window takes no drops";
    } else {
        // The version sits in the top byte: 5 becomes 0x05000000. The lowest bit stays 0, which
        // says that the types offered fit in this message, here just one.
        send(display, target, atoms.enter, long(source), version << 24, long(atoms.uri_list), 0, 0);
        // The point is packed into one value, x above y: (300, 200) becomes 0x012C00C8. Both must
        // lie between 0 and 65535, or y would spill into the bits of x.
        send(display, target, atoms.position, long(source), 0, (long(x) << 16) | long(y),
             CurrentTime, long(atoms.copy));
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        // Turns true at the first status, whether a drop or a leave follows, so the failure text
        // can tell a target that answered from a silent one.
        bool dropped = false;
        while (!outcome.finished && std::chrono::steady_clock::now() < end) {
            // Events that Xlib has already queued do not wake poll, so the queue is checked first.
            // The wait of 20 ms at most keeps the time limit in view.
            if (!XPending(display)) {
                pollfd wait{ConnectionNumber(display), POLLIN, 0};
                poll(&wait, 1, 20);
                continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest) {
                answer(display, event.xselectionrequest, atoms, uri_list);
            } else if (event.type == ClientMessage && event.xclient.message_type == atoms.status) {
                outcome.accepted = (event.xclient.data.l[1] & 1) != 0;
                // Further status messages must not send a second drop.
                if (!dropped) {
                    dropped = true;
                    if (outcome.accepted)
                        send(display, target, atoms.drop, long(source), 0, CurrentTime, 0, 0);
                    else
                        send(display, target, atoms.leave, long(source), 0, 0, 0, 0);
                    // After a leave no finished message is due, so waiting on would only use up
                    // the limit.
                    if (!outcome.accepted)
                        break;
                }
            } else if (event.type == ClientMessage &&
                       event.xclient.message_type == atoms.finished) {
                outcome.finished = true;
                const Atom action = Atom(event.xclient.data.l[2]);
                // A target that names no action leaves the text empty.
                if (action) {
                    char* name = XGetAtomName(display, action);
                    outcome.action = name ? name : "";
                    if (name)
                        XFree(name);
                }
            }
        }
        if (!outcome.finished && outcome.failure.empty())
            outcome.failure = dropped ? "the target never finished" : "the target never answered";
    }
    // This also gives up the selection, which ends with its owner window.
    XDestroyWindow(display, source);
    XCloseDisplay(display);
    return outcome;
}

}  // namespace snip::test
