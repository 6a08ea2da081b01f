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

// The menu, its actions wired to `app`; `show_window` brings the window forward.
QMenu* make_tray_menu(App& app, std::function<void()> show_window, QWidget* parent = nullptr);

// The icon with that menu, shown; nothing where the desktop has no tray.
std::unique_ptr<QSystemTrayIcon> show_tray_icon(App& app, std::function<void()> show_window);

}  // namespace snip::app
