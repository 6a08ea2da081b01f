#include "snip/snip_mode.h"

#include <QApplication>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "snip/capture.h"
#include "snip/launcher.h"
#include "snip/platform/screen_picture.h"
#include "snip/platform/translucency.h"
#include "snip/snipper.h"

namespace snip::overlay {

namespace {

bool has_argument(int argc, char** argv, const char* wanted) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], wanted) == 0)
            return true;
    return false;
}

// The overlay over the screen under the pointer, as it is at this moment.
std::unique_ptr<Snipper> show_overlay() {
    QScreen* screen = screen_under_pointer();
    // Where the desktop doesn't blend translucent windows the overlay would be solid black; it
    // then shows a picture of the screen taken before it appears, and the capture cuts from it.
    QImage screen_picture;
    if (!translucent_windows_blend())
        screen_picture = take_screen_picture(screen, physical_geometry(screen));
    return std::make_unique<Snipper>(screen, std::move(screen_picture));
}

// A child started ahead of the snip waits, its application ready, for the launcher's line on
// standard input: SHOW_COMMAND brings the overlay up, once this process has answered that it
// heard; anything else, or the end of the stream (the launcher has dismissed it, or has ended),
// ends this process without a picture.
int wait_then_show(QApplication& application) {
    std::unique_ptr<Snipper> snipper;
    std::atomic<bool> heard{false};
    std::thread listener([&application, &snipper, &heard] {
        char line[32] = {};
        const bool read = std::fgets(line, sizeof line, stdin) != nullptr;
        line[std::strcspn(line, "\r\n")] = '\0';
        const bool show = read && std::strcmp(line, SHOW_COMMAND) == 0;
        // Before the overlay exists: the path, later, is the last line the launcher reads.
        if (show) {
            std::fputs(SHOWN_REPLY, stdout);
            std::fputs("\n", stdout);
            std::fflush(stdout);
        }
        heard = true;
        QMetaObject::invokeMethod(
            &application,
            [show, &snipper] {
                if (show)
                    snipper = show_overlay();
                else
                    QApplication::exit(DISMISSED_EXIT_CODE);
            },
            Qt::QueuedConnection);
    });
    const int result = application.exec();
    // The loop ends only after the line was heard, unless the display went away first; the
    // process ends right after, with the listener still reading then.
    if (heard)
        listener.join();
    else
        listener.detach();
    return result;
}

}  // namespace

int run_snip_mode(int argc, char** argv) {
    // The overlay paints with the raster engine; loading the GL integration of the X11 platform
    // would cost this short-lived process a good part of its start-up and half its memory.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    const bool standby = has_argument(argc, argv, STANDBY_ARGUMENT);
    QApplication application(argc, argv);
    if (standby)
        return wait_then_show(application);
    const std::unique_ptr<Snipper> snipper = show_overlay();
    return application.exec();
}

}  // namespace snip::overlay
