// Main mode as one object: what lives as long as the program (the boxes, the remembered login,
// the window with its flows, the settings, the global shortcut, the tray, the channel from later
// starts) is built here in that order and ended in the reverse one.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/platform/global_shortcut.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "local/credential_store.h"
#include "local/login_file.h"
#include "snip/launcher.h"

class QSystemTrayIcon;

namespace snip::app {

class MainMode final : public QObject {
    Q_OBJECT
public:
    // What main mode is made of where a test puts something else in.
    struct Parts {
        std::unique_ptr<Dialogs> dialogs;
        std::unique_ptr<local::CredentialStore> credential_store;
        std::string history_file;  // empty: the history lives in memory only
        std::unique_ptr<InstanceChannel> instance_channel;  // none: later starts are not heard
        overlay::SnipLaunch snip_launch;  // the snip child, one started ahead of each snip
        std::function<void()> start_picture_library;  // just after the first frame; may be empty
        // The own proxy's password, apart from the remembered logins; none: the login leaves the
        // session's route as it is.
        std::shared_ptr<local::CredentialStore> proxy_passwords;
    };
    // The program's own: Qt's boxes, the platform's credential store, the history file, this
    // executable as the snip child.
    static Parts real_parts(std::unique_ptr<InstanceChannel> instance_channel, const char* argv0);

    // Builds everything and shows the window (not with Background where the desktop has a tray).
    // Just after its first frame (at once when hidden) the entries are filled from the
    // remembered login, the login at start begins when chosen, the picture library starts, then
    // `first_request` (the command line's) is followed.
    explicit MainMode(Parts parts, InstanceRequest first_request = InstanceRequest::Show);
    ~MainMode() override;
    MainMode(const MainMode&) = delete;
    MainMode& operator=(const MainMode&) = delete;

    App& app() { return *app_; }
    MainWindow& window() { return *window_; }
    const Settings& settings() const { return settings_; }

    // A later start's wish, the shortcut's and the tray's: a quick snip, or the window in front.
    void follow(InstanceRequest request);
    // "Cài đặt" (Ctrl+, and the tray), one dialog at a time.
    void show_settings();

signals:
    // The window has closed for good: the user is logged out and nothing of the program is left
    // on the screen. The event loop may end.
    void ended();

private:
    void end();
    // While the setting is on, the autostart entry is written again at every start.
    void keep_autostart_current();

    std::unique_ptr<Dialogs> dialogs_;
    std::unique_ptr<local::CredentialStore> credential_store_;
    local::RememberedLoginFile login_memory_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<App> app_;
    QString start_note_;  // what the status line says first: a stored shortcut refused, or taken
    Settings settings_;
    GlobalShortcut shortcut_;
    std::unique_ptr<QSystemTrayIcon> tray_;              // none where the desktop has no tray
    std::unique_ptr<SettingsDialog> settings_dialog_;    // made when first shown
    std::unique_ptr<InstanceChannel> instance_channel_;  // holds the claim; none without one
    bool ended_ = false;
};

}  // namespace snip::app
