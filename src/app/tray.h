// The tray icon of main mode, where the desktop has a tray: a click starts a quick snip, its menu
// reaches the window's flows without looking for the window.
#pragma once

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace snip::app {

class App;

// What the menu reaches beside the window's flows.
struct TrayActions {
    std::function<void()> show_window;    // brings the window forward
    std::function<void()> show_settings;  // "Cài đặt"
    std::function<void()> quit;           // ends the program as closing the window does
};

// The menu, its actions wired to `app` and `actions`.
QMenu* make_tray_menu(App& app, TrayActions actions, QWidget* parent = nullptr);

// The icon with that menu, shown; nothing where the desktop has no tray.
std::unique_ptr<QSystemTrayIcon> show_tray_icon(App& app, TrayActions actions);

}  // namespace snip::app
