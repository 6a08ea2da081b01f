#include "app/run_mode.h"

#include <QApplication>
#include <QEvent>
#include <QStyleFactory>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <functional>

#include "app/app.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/ui_bridge.h"
#include "local/keychain_store.h"
#include "local/login_file.h"
#include "local/pictures.h"

namespace snip::app {
namespace {

// A window that starts fully covered gets no expose until it is uncovered; the task then runs
// this long after show() all the same.
constexpr int FIRST_FRAME_LIMIT_MS = 500;

// Runs a task once on the UI thread, just after the window's first frame (the expose that
// paints it), or FIRST_FRAME_LIMIT_MS after show() if that comes first.
class AfterFirstFrame final : public QObject {
public:
    AfterFirstFrame(QWindow* window, std::function<void()> task)
        : QObject(window), task_(std::move(task)) {
        window->installEventFilter(this);
        QTimer::singleShot(FIRST_FRAME_LIMIT_MS, this, [this] { run(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The expose is painted and flushed after the filters; the task waits its turn behind.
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
        auto task = std::move(task_);
        task_ = nullptr;
        task();
    }

    std::function<void()> task_;
};

}  // namespace

bool is_snip_mode(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--qt-snip") != arguments.end();
}

int run_main_mode(int& argc, char** argv) {
    // The window paints with the raster engine. Qt's X11 platform would otherwise load Mesa
    // (and LLVM) while creating the first window, the largest part of the time to the window.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    auto* root = new MainWindow;
    root->setAttribute(Qt::WA_DeleteOnClose);
    install_ui_bridge(root);

    static QtDialogs dialogs;
    static local::KeychainStore credential_store;
    static local::RememberedLoginFile login_memory(credential_store);
    static App* app = new App(root, dialogs, login_memory);  // lives until the process ends
    root->set_close_handler([] { app->on_closing(); });
    root->show();
    // The picture library starts in tens of milliseconds (it loads its modules), and nothing
    // needs it before a picture flow, which the logged-out window can't start. It still starts
    // on this thread before any worker that uses it: those start after a login and a click.
    const char* argv0 = argv[0];
    new AfterFirstFrame(root->windowHandle(), [argv0] { local::init_pictures(argv0); });
    return application.exec();
}

}  // namespace snip::app
