#include <QTimer>

#include "app/platform/notification.h"

namespace snip::app {

// No notification service known on this platform: the caller's fallback, as promised, later.
void show_notification(const QString&, const QString&, std::function<void()> on_failure) {
    QTimer::singleShot(0, std::move(on_failure));
}

}  // namespace snip::app
