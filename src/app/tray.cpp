/*
 * Builds the tray icon, its menu and its tool tip from a set of callbacks. The picture is drawn in
 * memory, the menu is attached to the icon, and a click is connected straight to the quick snip.
 * The connections keep copies of the callbacks, so the TrayActions passed in need not outlive the
 * call, but whatever the callbacks capture must.
 */
#include "app/tray.h"

#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include "base/build_config.h"

namespace snip::app {
namespace {

// A selection's dashed frame over a blue square: the program has no icon file of its own.
QIcon tray_picture() {
    QPixmap pixmap(32, 32);
    // A new pixmap's contents are undefined; without this the corners outside the rounded square
    // could show garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(30, 110, 200));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    painter.setPen(QPen(Qt::white, 2, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(8, 8, 16, 16));
    // Painting has to end before the pixmap is handed to the icon, while the painter is still in
    // scope.
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

QMenu* make_tray_menu(const TrayActions& actions, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Chụp vùng màn hình"), actions.quick_snip);
    menu->addAction(QStringLiteral("Upload Ảnh/PDF..."), actions.upload_file);
    menu->addAction(QStringLiteral("Nhận dạng ảnh trong clipboard"), actions.paste_picture);
    menu->addAction(QStringLiteral("Lịch sử"), actions.show_history);
    menu->addAction(QStringLiteral("Hiện cửa sổ"), actions.show_window);
    menu->addAction(QStringLiteral("Cài đặt..."), actions.show_settings);
    menu->addSeparator();
    // As closing the window: logout, then the end of the program; also while closing the window
    // only hides it.
    menu->addAction(QStringLiteral("Thoát"), actions.quit);
    return menu;
}

QString tray_tool_tip(const QString& user) {
    const QString program = QString::fromUtf8(config::site_display_name);
    return user.isEmpty() ? program : program + QStringLiteral(" — ") + user;
}

std::unique_ptr<QSystemTrayIcon> show_tray_icon(const TrayActions& actions) {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    auto icon = std::make_unique<QSystemTrayIcon>(tray_picture());
    icon->setToolTip(tray_tool_tip(QString()));
    QMenu* menu = make_tray_menu(actions);
    icon->setContextMenu(menu);
    // The icon does not own its context menu, and this menu has no parent, so the icon's end has
    // to trigger its deletion.
    QObject::connect(icon.get(), &QObject::destroyed, menu, &QObject::deleteLater);
    QObject::connect(icon.get(), &QSystemTrayIcon::activated,
                     [quick_snip = actions.quick_snip](QSystemTrayIcon::ActivationReason reason) {
                         // Other reasons, such as the right click that opens the menu, must not
                         // start a snip.
                         if (reason == QSystemTrayIcon::Trigger)
                             quick_snip();
                     });
    icon->show();
    return icon;
}

}  // namespace snip::app
