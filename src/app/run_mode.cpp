#include "app/run_mode.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QShortcut>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "app/app.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/platform/global_shortcut.h"
#include "app/platform/instance_socket.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "app/tray.h"
#include "app/ui_bridge.h"
#include "local/history.h"
#include "local/keychain_store.h"
#include "local/login_file.h"
#include "local/pictures.h"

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
    QApplication application(argc, argv);
    // The per-user data folder (the history) is named after the program, whatever its file is
    // called.
    QCoreApplication::setApplicationName(QStringLiteral("snip_app"));
    // A later start of the program hands its wish to this one and ends, well within a second.
    const InstanceRequest request = request_of(std::vector<std::string>(argv + 1, argv + argc));
    const QString socket_name = instance_socket_name();
    if (!socket_name.isEmpty() && hand_to_running_instance(socket_name, request))
        return 0;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    auto* root = new MainWindow;
    root->setAttribute(Qt::WA_DeleteOnClose);
    install_ui_bridge(root);
    // The program ends with its window, not with the last window shown: a quick snip's box that
    // closes while the window is hidden would otherwise end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(root, &QObject::destroyed, &application, &QCoreApplication::quit);

    static QtDialogs dialogs;
    static local::KeychainStore credential_store;
    static local::RememberedLoginFile login_memory(credential_store);
    static App* app = new App(root, dialogs, login_memory);  // lives until the process ends
    // On a worker: the first frame does not wait for the file.
    app->history.load_in_background(local::HISTORY_FILE());
    app->snip_standby = std::make_shared<overlay::SnipStandby>(app->snip_launch);
    root->set_close_handler([] { app->on_closing(); });
    const auto show_window = [root] {
        root->show();
        root->setWindowState(root->windowState() & ~Qt::WindowMinimized);
        root->raise();
        root->activateWindow();
    };
    if (!socket_name.isEmpty())
        listen_for_later_starts(root, socket_name, [show_window](InstanceRequest later) {
            if (later == InstanceRequest::QuickSnip)
                app->quick_snip();
            else
                show_window();
        });

    static Settings settings = load_settings();
    app->quick_snip_copies_plain_text = [] {
        return settings.quick_copy == Settings::Copy::PlainText;
    };
    // The quick snip's key, whichever program has the focus. When another program holds it the
    // status line says so once, before anything else is said there; where no global key exists
    // (Wayland) the window stays as it always was.
    static GlobalShortcut shortcut([] { app->quick_snip(); });
    if (shortcut.grab(settings.shortcut) == shortcut_taken_text(settings.shortcut))
        app->status_lbl->setText(shortcut_taken_text(settings.shortcut));

    // Gone with the window, as the program is.
    static std::unique_ptr<QSystemTrayIcon> tray;
    const auto show_settings = [root] {
        static QPointer<SettingsDialog> open;
        if (!open) {
            // Without a parent: it is reached from the tray while the window is hidden.
            open = new SettingsDialog(
                settings, tray != nullptr,
                [](const QKeySequence& keys) { return shortcut.grab(keys); },
                [](const Settings& changed) {
                    settings = changed;
                    save_settings(settings);
                });
            open->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(root, &QObject::destroyed, open.data(), &QObject::deleteLater);
        }
        open->show();
        open->raise();
        open->activateWindow();
    };
    tray = show_tray_icon(*app, {show_window, show_settings, [root] { root->quit(); }});
    QObject::connect(root, &QObject::destroyed, [] { tray.reset(); });
    root->set_hide_on_close([] { return settings.keep_in_tray && tray != nullptr; });
    auto* settings_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), root);
    QObject::connect(settings_key, &QShortcut::activated, show_settings);
    root->show();
    // Keys typed meanwhile wait in the queue, so the entries are filled before any reaches them.
    // The picture library loads its modules in tens of milliseconds, and only the picture flows
    // use it, which the logged-out window can't start: it still starts on this thread before
    // any worker that uses it.
    const char* argv0 = argv[0];
    after_first_frame(root, [argv0, request] {
        app->prefill_login();
        local::init_pictures(argv0);
        if (request == InstanceRequest::QuickSnip)
            app->quick_snip();
    });
    const int code = application.exec();
    // The window is gone; a change made just before it went is still being written.
    app->history.wait_for_saves(std::chrono::seconds(5));
    return code;
}

}  // namespace snip::app
