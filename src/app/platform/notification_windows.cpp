#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/platform/notification.h"

namespace snip::app {

// Windows shows a program's notifications as balloons of a tray icon: the program's own icon
// when the tray has one, else one made for the purpose.
void show_notification(const QString& title,
                       const QString& text,
                       std::function<void()> on_failure) {
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) {
        QTimer::singleShot(0, std::move(on_failure));
        return;
    }
    static QSystemTrayIcon* icon = [] {
        auto* made = new QSystemTrayIcon(QApplication::windowIcon(), qApp);
        made->show();
        return made;
    }();
    icon->showMessage(title, text, QSystemTrayIcon::Information);
}

}  // namespace snip::app
