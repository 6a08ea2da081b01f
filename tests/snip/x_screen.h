// The screen of one overlay test: a private Xvfb with the known pattern as its root background,
// optionally a compositing manager (xcompmgr) and a monitor away from (0, 0), synthetic input
// through xdotool, and the screen's pixels as they are shown.
#pragma once

#include <sys/types.h>

#include <QRect>
#include <QRgb>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/private_xvfb.h"

typedef struct _XDisplay Display;

namespace snip::test {

class XScreen {
public:
    // A `monitor` rectangle makes the server's one monitor (its RandR CRTC) cover only that part
    // of the root window, e.g. the right half: the desktop of a primary screen right of another.
    XScreen(int width, int height, bool compositor, const QRect& monitor = QRect());
    // Monitors side by side as the Xinerama heads of one root window, the first the primary,
    // on a nested Xephyr (Xvfb would put every head at (0, 0)). Without RandR, which Qt would
    // read instead.
    XScreen(const std::vector<QRect>& heads, bool compositor);
    ~XScreen();
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    const std::string& display() const { return display_; }

    // Replaces the picture on the screen with one colour.
    void paint_solid(QRgb colour);

    // Runs xdotool with `arguments` on this display; true when it succeeded.
    bool xdotool(const std::vector<std::string>& arguments) const;

    // True once a top-level window of process `pid` (0: of any process) is viewable.
    bool wait_for_window_of(pid_t pid, std::chrono::milliseconds limit) const;
    bool window_of_is_viewable(pid_t pid) const;

    // The screen's pixel as it is shown (composited when a compositing manager runs).
    QRgb pixel(int x, int y) const;

private:
    void start(bool compositor, const QRect& monitor);
    void stop();
    void place_monitor(const QRect& area);
    void paint_pattern();
    void paint_background(const std::function<QRgb(int, int)>& colour);
    void start_compositor();

    int width_;
    int height_;
    std::unique_ptr<PrivateXvfb> server_;  // the screen, or the host of the nested one
    pid_t nested_ = -1;
    std::string display_;
    pid_t compositor_ = -1;
    Display* connection_ = nullptr;
};

}  // namespace snip::test
