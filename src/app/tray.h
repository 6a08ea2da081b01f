// The tray icon of main mode, where the desktop has a tray: a click starts a quick snip, its menu
// reaches the flows it is given without looking for the window.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace snip::app {

// What the menu and the icon reach.
struct TrayActions {
    std::function<void()> quick_snip;     // a click on the icon, and "Chụp vùng màn hình"
    std::function<void()> upload_file;    // "Upload Ảnh/PDF..."
    std::function<void()> show_history;   // "Lịch sử"
    std::function<void()> show_window;    // brings the window forward
    std::function<void()> show_settings;  // "Cài đặt"
    std::function<void()> quit;           // ends the program as closing the window does
    std::function<void()> paste_picture;  // "Nhận dạng ảnh trong clipboard"
};

// The menu, its entries wired to `actions`.
QMenu* make_tray_menu(const TrayActions& actions, QWidget* parent = nullptr);

// The icon's tool tip: the program, and who is logged in (nobody: empty).
QString tray_tool_tip(const QString& user);

// The icon with that menu, shown; nothing where the desktop has no tray.
std::unique_ptr<QSystemTrayIcon> show_tray_icon(const TrayActions& actions);

}  // namespace snip::app
