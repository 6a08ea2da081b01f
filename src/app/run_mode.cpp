#include "app/run_mode.h"

#include <QApplication>
#include <QEvent>
#include <QStyleFactory>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>

#include "app/main_mode.h"
#include "app/platform/instance_socket.h"
#include "app/single_instance.h"

namespace snip::app {
namespace {

class AfterFirstFrame final : public QObject {
public:
    AfterFirstFrame(QWindow* window, std::function<void()> task, std::chrono::milliseconds limit)
        : QObject(window), task_(std::move(task)) {
        window->installEventFilter(this);
        QTimer::singleShot(limit, this, [this] { run(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The expose is painted and flushed after the filters; the task is queued behind it.
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed())
            QMetaObject::invokeMethod(
                this, [this] { run(); }, Qt::QueuedConnection);
        return false;
    }

private:
    void run() {
        if (!task_)
            return;
        parent()->removeEventFilter(this);
        const std::function<void()> task = std::move(task_);
        task_ = nullptr;
        task();
    }

    std::function<void()> task_;
};

}  // namespace

bool is_snip_mode(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--qt-snip") != arguments.end();
}

void after_first_frame(QWidget* window,
                       std::function<void()> task,
                       std::chrono::milliseconds limit) {
    if (!window->windowHandle())
        window->winId();  // creates the platform window, not yet shown
    new AfterFirstFrame(window->windowHandle(), std::move(task), limit);
}

int run_main_mode(int& argc, char** argv) {
    // The window paints with the raster engine. Qt's X11 platform would otherwise load Mesa
    // (and LLVM) while creating the first window, the largest part of the time to the window.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    // As given: Qt takes its own arguments (-display) out of argv.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    QApplication application(argc, argv);
    // The per-user data folder (the history) is named after the program, whatever its file is
    // called.
    QCoreApplication::setApplicationName(QStringLiteral("snip_app"));
    // A later start of the program hands its wish to this one and ends, well within a second.
    const InstanceRequest request = request_of(arguments);
    InstanceChannel::Claim instance = InstanceChannel::claim(instance_name(arguments), request);
    if (instance.outcome == InstanceChannel::Outcome::HandedOver)
        return 0;
    if (instance.outcome == InstanceChannel::Outcome::NotAnswered) {
        std::fputs("snip_app: already running for this display, but it did not answer\n", stderr);
        return 1;
    }
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    MainMode main_mode(MainMode::real_parts(std::move(instance.channel), argv[0]), request);
    QObject::connect(&main_mode, &MainMode::ended, &application, &QCoreApplication::quit);
    const int code = application.exec();
    // The window has closed and logged out; nothing of the program is on the screen any more.
    // What must be finished before the process ends is finished here, then main mode is ended.
    main_mode.app().history.wait_for_saves(std::chrono::seconds(5));
    return code;
}

}  // namespace snip::app
