/*
 * Drives the X servers and helper programs that an overlay test runs against, over one Xlib
 * connection that each query and painting call shares. Both constructors bring up a server, store
 * its display name and hand over to the same start routine, which connects, places a monitor if
 * asked, paints the pattern and only then starts the compositing manager. Input goes through a
 * separate xdotool process, while pixels and window states are read back over the connection.
 * Teardown runs from the destructor and also from a failed start, so it copes with a half-built
 * object.
 */
#include "x_screen.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "screen_pattern.h"

// Xlib after Qt and the standard library: its macros (and Xlibint's min and max) clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/randrproto.h>
#undef min
#undef max

namespace snip::test {

namespace {

// Windows come and go under the queries below; a vanished one is no reason to end the test.
int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

// Starts `arguments` with DISPLAY set (when given) and its output sent to /dev/null.
// posix_spawn rather than fork: tests call this while other threads run.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& display) {
    // An inherited DISPLAY entry is dropped before the new one is appended, so the child finds
    // exactly one. With an empty `display` the environment passes through unchanged.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
        if (display.empty() || std::string(*variable).rfind("DISPLAY=", 0) != 0)
            environment.emplace_back(*variable);
    if (!display.empty())
        environment.push_back("DISPLAY=" + display);
    // These arrays point into the strings of `arguments` and `environment`, so both vectors must
    // be complete by now: a later push_back could move the strings and leave the pointers
    // dangling.
    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The call returns an error number instead of setting errno, and finds the program through
    // PATH. On success the caller owns the child and has to reap it with waitpid.
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        throw std::runtime_error("cannot start " + arguments.front());
    return pid;
}

}  // namespace

XScreen::XScreen(int width, int height, bool compositor, const QRect& monitor)
    : width_(width), height_(height), server_(std::make_unique<PrivateXvfb>(width, height)) {
    display_ = server_->display();
    start(compositor, monitor);
}

XScreen::XScreen(const std::vector<QRect>& heads, bool compositor) {
    QRect root;
    std::vector<std::string> arguments{"Xephyr", "+xinerama", "-extension", "RANDR"};
    for (const QRect& head : heads) {
        // QRect::right() is x + width - 1, hence the added 1 below. Heads of 800x600 at (0, 0) and
        // 640x480 at (800, 0) unite to right 1439 and bottom 599, so the root becomes 1440x600.
        root |= head;
        const std::string at = std::to_string(head.x()) + "," + std::to_string(head.y());
        const std::string size =
            std::to_string(head.width()) + "x" + std::to_string(head.height()) + "x24";
        arguments.insert(arguments.end(), {"-origin", at, "-screen", size});
    }
    width_ = root.right() + 1;
    height_ = root.bottom() + 1;
    server_ = std::make_unique<PrivateXvfb>(width_, height_);
    // Xephyr runs as a client of the Xvfb just started, and `display_` receives the nested
    // server's name, so everything afterwards talks to the nested screen and not to its host.
    nested_ = start_x_server(arguments, server_->display(), &display_);
    start(compositor, QRect());
}

// A constructor that throws runs no destructor: what was started stops here.
void XScreen::start(bool compositor, const QRect& monitor) {
    try {
        // The handler holds for the whole process, not just this connection. Xlib's default one
        // would exit the test on the first error.
        XSetErrorHandler(ignore_x_errors);
        connection_ = XOpenDisplay(display_.c_str());
        if (!connection_)
            throw std::runtime_error("cannot open display " + display_);
        if (!monitor.isNull())
            place_monitor(monitor);
        // Painted before the compositing manager starts, so the root pixmap property is already
        // there when it looks for a background.
        paint_pattern();
        if (compositor)
            start_compositor();
    } catch (...) {
        stop();
        throw;
    }
}

XScreen::~XScreen() {
    stop();
}

void XScreen::stop() {
    // The guard matters: kill with pid -1 would signal every process the user may signal.
    // Resetting each field after its release lets this run a second time without harm.
    if (compositor_ > 0) {
        kill(compositor_, SIGTERM);
        waitpid(compositor_, nullptr, 0);
        compositor_ = -1;
    }
    if (connection_)
        XCloseDisplay(connection_);
    connection_ = nullptr;
    stop_x_server(nested_);
    nested_ = -1;
}

// Qt 5 makes its screens of RandR's CRTCs, not of the monitors that `xrandr --setmonitor`
// declares, and the xrandr tool moves a lone output back to (0, 0). So the server's one CRTC is
// set here with the requests spelt out from the protocol's header (the tests link no RandR
// library): a mode of the monitor's size, added to the output, shown by the CRTC at its place.
void XScreen::place_monitor(const QRect& area) {
    Display* dpy = connection_;  // the name that Xlib's request macros use
    int opcode = 0, first_event = 0, first_error = 0;
    if (!XQueryExtension(dpy, "RANDR", &opcode, &first_event, &first_error))
        throw std::runtime_error("the X server has no RandR");
    const Window root = DefaultRootWindow(dpy);

    // The requests below are built directly in the connection's buffer, so the display stays
    // locked throughout. The lambda turns each early exit into a return value, which keeps the
    // unlock on every path.
    LockDisplay(dpy);
    const bool placed = [&] {
        xRRQueryVersionReq* version;
        GetReq(RRQueryVersion, version);
        version->reqType = CARD8(opcode);
        version->randrReqType = X_RRQueryVersion;
        // RandR expects a client to announce its version first; 1.3 is the one that introduced the
        // GetScreenResourcesCurrent request used next.
        version->majorVersion = 1;
        version->minorVersion = 3;
        xRRQueryVersionReply version_reply;
        if (!_XReply(dpy, reinterpret_cast<xReply*>(&version_reply), 0, xTrue))
            return false;

        xRRGetScreenResourcesCurrentReq* resources;
        GetReq(RRGetScreenResourcesCurrent, resources);
        resources->reqType = CARD8(opcode);
        resources->randrReqType = X_RRGetScreenResourcesCurrent;
        resources->window = root;
        xRRGetScreenResourcesCurrentReply resources_reply;
        // xFalse leaves the variable part of the reply unread in the stream for _XRead to fetch;
        // the other replies pass xTrue, which discards any such rest.
        if (!_XReply(dpy, reinterpret_cast<xReply*>(&resources_reply), 0, xFalse))
            return false;
        // The reply length counts 4-byte units. All of it is read before the counts are checked,
        // because leftover bytes would be taken for the next reply.
        std::vector<CARD32> lists(resources_reply.length);  // CRTCs, outputs, modes, names
        _XRead(dpy, reinterpret_cast<char*>(lists.data()), long(lists.size() * 4));
        if (resources_reply.nCrtcs < 1 || resources_reply.nOutputs < 1)
            return false;
        const CARD32 crtc = lists[0];
        // Outputs follow directly after the CRTCs: with one CRTC, the first output is lists[1]. It
        // is kept as a long because Data32 reads its input as longs.
        const long output = long(lists[resources_reply.nCrtcs]);

        const std::string name =
            "snip test " + std::to_string(area.width()) + "x" + std::to_string(area.height());
        xRRCreateModeReq* create;
        GetReq(RRCreateMode, create);
        create->reqType = CARD8(opcode);
        create->randrReqType = X_RRCreateMode;
        create->window = root;
        create->modeInfo = xRRModeInfo{};
        create->modeInfo.width = CARD16(area.width());
        create->modeInfo.height = CARD16(area.height());
        // Sync and total values equal to the visible size leave no blanking, so the dot clock is
        // simply width * height * 60 for 60 Hz: 640x480 gives 18432000.
        create->modeInfo.hSyncStart = create->modeInfo.hSyncEnd = create->modeInfo.hTotal =
            CARD16(area.width());
        create->modeInfo.vSyncStart = create->modeInfo.vSyncEnd = create->modeInfo.vTotal =
            CARD16(area.height());
        create->modeInfo.dotClock = CARD32(area.width() * area.height() * 60);
        create->modeInfo.nameLength = CARD16(name.size());
        // GetReq sets only the fixed length, so the name's padded words are added. "snip test
        // 640x480" has 17 characters, which makes (17 + 3) / 4 = 5 words.
        create->length += CARD16((name.size() + 3) / 4);
        Data(dpy, name.data(), long(name.size()));
        xRRCreateModeReply create_reply;
        if (!_XReply(dpy, reinterpret_cast<xReply*>(&create_reply), 0, xTrue))
            return false;

        // The mode has to belong to the output before the CRTC can show it there. This request has
        // no reply, so a refusal shows up only when the CRTC request fails.
        xRRAddOutputModeReq* add;
        GetReq(RRAddOutputMode, add);
        add->reqType = CARD8(opcode);
        add->randrReqType = X_RRAddOutputMode;
        add->output = CARD32(output);
        add->mode = create_reply.mode;

        xRRSetCrtcConfigReq* set;
        GetReq(RRSetCrtcConfig, set);
        set->reqType = CARD8(opcode);
        set->randrReqType = X_RRSetCrtcConfig;
        set->length += 1;  // one output
        set->crtc = crtc;
        set->timestamp = CurrentTime;
        set->configTimestamp = resources_reply.configTimestamp;
        set->x = INT16(area.x());
        set->y = INT16(area.y());
        set->mode = create_reply.mode;
        set->rotation = RR_Rotate_0;
        Data32(dpy, &output, 4);
        xRRSetCrtcConfigReply set_reply;
        if (!_XReply(dpy, reinterpret_cast<xReply*>(&set_reply), 0, xTrue))
            return false;
        // A reply alone is no success: the server can answer normally and still report in the
        // status that the configuration was not applied.
        return set_reply.status == RRSetConfigSuccess;
    }();
    UnlockDisplay(dpy);
    SyncHandle();
    if (!placed)
        throw std::runtime_error("cannot place the monitor on display " + display_);
}

void XScreen::paint_pattern() {
    paint_background(pattern_colour);
}

void XScreen::paint_solid(QRgb colour) {
    paint_background([colour](int, int) { return colour; });
}

// The picture as the root window's background, also published the way desktop tools do, so
// that a compositing manager paints it too.
void XScreen::paint_background(const std::function<QRgb(int, int)>& colour) {
    Display* d = connection_;
    const Window root = DefaultRootWindow(d);
    const Pixmap pixmap = XCreatePixmap(d, root, width_, height_, 24);
    // Allocated with malloc because XDestroyImage below releases the buffer together with the
    // image. Four bytes per pixel match the 32-bit padding passed to XCreateImage.
    char* data = static_cast<char*>(std::malloc(size_t(width_) * height_ * 4));
    XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0, data,
                                 width_, height_, 32, 0);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            XPutPixel(image, x, y, colour(x, y) & 0xffffff);
    const GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, width_, height_);
    XFreeGC(d, gc);
    XDestroyImage(image);
    // The pixmap is not freed here, since its id is published in the property below and other
    // clients draw from it. Setting a background repaints nothing by itself; XClearWindow does
    // that.
    XSetWindowBackgroundPixmap(d, root, pixmap);
    XClearWindow(d, root);
    const Atom property = XInternAtom(d, "_XROOTPMAP_ID", False);
    XChangeProperty(d, root, property, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pixmap), 1);
    // Waits until the server has processed everything above, so the root window is repainted
    // before the caller goes on.
    XSync(d, False);
}

void XScreen::start_compositor() {
    // The pid is stored before the wait, so that stop() can end the process if the wait below
    // throws.
    compositor_ = spawn({"xcompmgr"}, display_);
    const Atom selection = XInternAtom(connection_, "_NET_WM_CM_S0", False);
    // A compositing manager announces itself by owning this screen's selection. The loop allows
    // 1000 pauses of 10 ms, about ten seconds.
    for (int i = 0; i < 1000; ++i) {
        if (XGetSelectionOwner(connection_, selection) != None)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("xcompmgr did not take over the screen");
}

bool XScreen::xdotool(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const pid_t pid = spawn(command, display_);
    int status = 0;
    // Blocks until xdotool has exited. Death by a signal counts as failure, just as a non-zero
    // exit status does; a program that cannot be started throws from spawn instead.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool XScreen::window_of_is_viewable(pid_t pid) const {
    Display* d = connection_;
    const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        // A window may be destroyed after the tree was read. The query then fails and the window
        // is skipped.
        if (!XGetWindowAttributes(d, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* value = nullptr;
        // Xlib delivers 32-bit property items as unsigned longs, hence the cast. Even with `pid` 0
        // a window counts only if it carries this property.
        if (XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &value) == Success &&
            value && items == 1)
            found = pid == 0 || pid_t(*reinterpret_cast<unsigned long*>(value)) == pid;
        if (value)
            XFree(value);
    }
    if (children)
        XFree(children);
    return found;
}

bool XScreen::wait_for_window_of(pid_t pid, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The deadline is checked before each query, so a limit of zero returns false without looking
    // at the windows.
    while (std::chrono::steady_clock::now() < until) {
        if (window_of_is_viewable(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

QRgb XScreen::pixel(int x, int y) const {
    XImage* image =
        XGetImage(connection_, DefaultRootWindow(connection_), x, y, 1, 1, AllPlanes, ZPixmap);
    // The 0 returned here has alpha 0, whereas qRgb below sets alpha 255, so a failed read differs
    // from a black pixel.
    if (!image)
        return 0;
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return qRgb(int((value >> 16) & 255), int((value >> 8) & 255), int(value & 255));
}

}  // namespace snip::test
