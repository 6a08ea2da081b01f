#include "snip/snip_mode.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "snip/capture.h"
#include "snip/launcher.h"
#include "snip/platform/own_executable.h"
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

// The launcher's pipe on standard input. A child started ahead of the snip waits, its application
// ready, for its first line: SHOW_COMMAND brings the overlay up, once this process has answered
// that it heard; anything else ends this process without a picture. In either kind of child the
// end of the stream (the launcher has dismissed it, or has ended, however it ended) ends this
// process without a picture, the overlay up or not.
class LauncherInput {
public:
    LauncherInput(QApplication& application, std::unique_ptr<Snipper>& snipper, bool standby)
        : application_(application),
          snipper_(snipper),
          listener_([this, standby] { listen(standby); }) {}

    // After the event loop: the listener may still be reading, and stays so until the process
    // ends; it posts nothing any more.
    ~LauncherInput() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            loop_over_ = true;
        }
        listener_.detach();
    }
    LauncherInput(const LauncherInput&) = delete;
    LauncherInput& operator=(const LauncherInput&) = delete;

private:
    void listen(bool standby) {
        char line[32] = {};
        bool first = standby;
        while (std::fgets(line, sizeof line, stdin) != nullptr) {
            if (!first)
                continue;
            first = false;
            line[std::strcspn(line, "\r\n")] = '\0';
            if (std::strcmp(line, SHOW_COMMAND) != 0)
                break;
            // Before the overlay exists: the path, later, is the last line the launcher reads.
            std::fputs(SHOWN_REPLY, stdout);
            std::fputs("\n", stdout);
            std::fflush(stdout);
            post([this] { snipper_ = show_overlay(); });
        }
        post([] { QApplication::exit(DISMISSED_EXIT_CODE); });
    }

    template <typename Task>
    void post(Task task) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!loop_over_)
            QMetaObject::invokeMethod(&application_, std::move(task), Qt::QueuedConnection);
    }

    QApplication& application_;
    std::unique_ptr<Snipper>& snipper_;
    std::mutex mutex_;
    bool loop_over_ = false;
    std::thread listener_;  // last: starts once the members above exist
};

}  // namespace

int run_snip_mode(int argc, char** argv) {
    // The overlay paints with the raster engine; loading the GL integration of the X11 platform
    // would cost this short-lived process a good part of its start-up and half its memory.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    const bool standby = has_argument(argc, argv, STANDBY_ARGUMENT);
    // Started from the running image, the first argument names the kernel's link: Qt would name
    // the application, and the class of its windows, after "exe".
    static char name[] = "snip_app";
    std::vector<char*> arguments(argv, argv + argc);
    if (argc > 0 && QString::fromLocal8Bit(argv[0]) == own_executable_path())
        arguments[0] = name;
    arguments.push_back(nullptr);
    QApplication application(argc, arguments.data());
    std::unique_ptr<Snipper> snipper;
    if (!standby)
        snipper = show_overlay();
    const LauncherInput input(application, snipper, standby);
    return application.exec();
}

}  // namespace snip::overlay
