// A short message from the program to the user outside its window: the desktop's notification
// service, or the tray icon's message on Windows.
#pragma once

#include <QString>
#include <functional>

namespace snip::app {

// Returns at once. `on_failure` runs later on the UI thread when the message could not be
// shown (no notification service, no tray), so that the caller says it some other way.
void show_notification(const QString& title, const QString& text, std::function<void()> on_failure);

}  // namespace snip::app
