#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "app/platform/notification.h"

namespace snip::app {

// The desktop's notification service on the session bus (freedesktop Desktop Notifications).
void show_notification(const QString& title,
                       const QString& text,
                       std::function<void()> on_failure) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        on_failure();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Servers read the body as markup; the recognised text is shown as it is.
    call << QStringLiteral("snip_app") << uint(0) << QString() << title << text.toHtmlEscaped()
         << QStringList() << QVariantMap() << int(-1);
    // Asynchronous: a service that is slow to answer (or to be started by the bus) must not hold
    // up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [watcher, on_failure = std::move(on_failure)] {
                         if (watcher->isError())
                             on_failure();
                         watcher->deleteLater();
                     });
}

}  // namespace snip::app
