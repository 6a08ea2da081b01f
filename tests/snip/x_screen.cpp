#include "x_screen.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "screen_pattern.h"

// Xlib after Qt: its macros clash with Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace snip::test {

namespace {

// Windows come and go under the queries below; a vanished one is no reason to end the test.
int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

// Starts `arguments` with DISPLAY set (when given) and its output sent to /dev/null.
// posix_spawn rather than fork: tests call this while other threads run.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& display) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
        if (display.empty() || std::string(*variable).rfind("DISPLAY=", 0) != 0)
            environment.emplace_back(*variable);
    if (!display.empty())
        environment.push_back("DISPLAY=" + display);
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
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        throw std::runtime_error("cannot start " + arguments.front());
    return pid;
}

}  // namespace

XScreen::XScreen(int width, int height, bool compositor)
    : width_(width), height_(height), server_(width, height) {
    XSetErrorHandler(ignore_x_errors);
    connection_ = XOpenDisplay(server_.display().c_str());
    if (!connection_)
        throw std::runtime_error("cannot open display " + server_.display());
    paint_pattern();
    if (compositor)
        start_compositor();
}

XScreen::~XScreen() {
    if (compositor_ > 0) {
        kill(compositor_, SIGTERM);
        waitpid(compositor_, nullptr, 0);
    }
    if (connection_)
        XCloseDisplay(connection_);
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
    XSetWindowBackgroundPixmap(d, root, pixmap);
    XClearWindow(d, root);
    const Atom property = XInternAtom(d, "_XROOTPMAP_ID", False);
    XChangeProperty(d, root, property, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pixmap), 1);
    XSync(d, False);
}

void XScreen::start_compositor() {
    compositor_ = spawn({"xcompmgr"}, server_.display());
    const Atom selection = XInternAtom(connection_, "_NET_WM_CM_S0", False);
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
    const pid_t pid = spawn(command, server_.display());
    int status = 0;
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
        if (!XGetWindowAttributes(d, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* value = nullptr;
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
    if (!image)
        return 0;
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return qRgb(int((value >> 16) & 255), int((value >> 8) & 255), int(value & 255));
}

}  // namespace snip::test
