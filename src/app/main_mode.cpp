#include "app/main_mode.h"

#include <QApplication>
#include <QShortcut>
#include <QSystemTrayIcon>

#include "app/autostart.h"
#include "app/run_mode.h"
#include "app/tray.h"
#include "app/ui_bridge.h"
#include "base/debug_log.h"
#include "local/history.h"
#include "local/keychain_store.h"
#include "local/pictures.h"

namespace snip::app {

MainMode::Parts MainMode::real_parts(std::unique_ptr<InstanceChannel> instance_channel,
                                     const char* argv0) {
    Parts parts;
    parts.dialogs = std::make_unique<QtDialogs>();
    parts.credential_store = std::make_unique<local::KeychainStore>();
    parts.history_file = local::HISTORY_FILE();
    parts.instance_channel = std::move(instance_channel);
    parts.start_picture_library = [argv0] { local::init_pictures(argv0); };
    parts.proxy_passwords =
        std::make_shared<local::KeychainStore>(service::PROXY_CREDENTIAL_SERVICE);
    return parts;
}

MainMode::MainMode(Parts parts, InstanceRequest first_request)
    : dialogs_(std::move(parts.dialogs)),
      credential_store_(std::move(parts.credential_store)),
      login_memory_(*credential_store_),
      window_(std::make_unique<MainWindow>()),
      app_(std::make_unique<App>(window_.get(), *dialogs_, login_memory_)),
      settings_(load_settings(&start_note_)),
      shortcut_([this] { follow(InstanceRequest::QuickSnip); }) {
    install_ui_bridge(window_.get());
    // The program ends with its window, not with the last window shown: a quick snip's box that
    // closes while the window is hidden would otherwise end it.
    QApplication::setQuitOnLastWindowClosed(false);
    window_->set_close_handler([this] {
        app_->on_closing();
        end();
    });

    // On a worker: the first frame does not wait for the file.
    if (!parts.history_file.empty())
        app_->history.load_in_background(parts.history_file);
    app_->snip_launch = parts.snip_launch;
    app_->snip_standby = std::make_shared<overlay::SnipStandby>(parts.snip_launch);
    app_->quick_snip_copies_plain_text = [this] {
        return settings_.quick_copy == Settings::Copy::PlainText;
    };
    if (parts.proxy_passwords) {
        app_->proxy_choice = [this] { return settings_.proxy; };
        app_->proxy_passwords = parts.proxy_passwords;
    }

    // The quick snip's key, whichever program has the focus. When the stored one was refused or
    // another program holds it the status line says so once, before anything else is said there;
    // where no global key exists (Wayland) the window stays as it always was.
    if (shortcut_.grab(settings_.shortcut) == GrabOutcome::Taken)
        start_note_ += (start_note_.isEmpty() ? QString() : QStringLiteral(" ")) +
                       grab_outcome_text(GrabOutcome::Taken, settings_.shortcut);
    if (!start_note_.isEmpty())
        app_->status_lbl->setText(start_note_);

    tray_ =
        show_tray_icon({[this] { follow(InstanceRequest::QuickSnip); },
                        [this] { app_->upload_from_outside(); }, [this] { app_->show_history(); },
                        [this] { follow(InstanceRequest::Show); }, [this] { show_settings(); },
                        [this] { window_->quit(); }, [this] { app_->paste_from_outside(); }});
    window_->set_hide_on_close([this] { return settings_.keep_in_tray && tray_ != nullptr; });
    app_->user_changed = [this](const QString& user) {
        if (tray_)
            tray_->setToolTip(tray_tool_tip(user));
    };
    auto* settings_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), window_.get());
    connect(settings_key, &QShortcut::activated, this, &MainMode::show_settings);

    // A later start hands its wish to this one and ends.
    instance_channel_ = std::move(parts.instance_channel);
    if (instance_channel_)
        instance_channel_->serve(this, [this](InstanceRequest request) { follow(request); });

    keep_autostart_current();

    // Keys typed meanwhile wait in the queue, so the entries are filled before any reaches them.
    // The picture library loads its modules in tens of milliseconds, and only the picture flows
    // use it, which the logged-out window can't start: it still starts on this thread before
    // any worker that uses it. The login at start waits for the remembered login, and a quick
    // snip asked for meanwhile waits for that login.
    auto after_start = [this, start_pictures = std::move(parts.start_picture_library),
                        first_request] {
        app_->prefill_login();
        if (settings_.auto_login)
            app_->auto_login();
        if (start_pictures)
            start_pictures();
        if (first_request == InstanceRequest::QuickSnip)
            follow(first_request);
    };
    // Started by the desktop: the tray icon is the sign that the program runs, and no frame
    // comes to wait for.
    if (first_request == InstanceRequest::Background && tray_) {
        QMetaObject::invokeMethod(this, std::move(after_start), Qt::QueuedConnection);
        return;
    }
    window_->show();
    after_first_frame(window_.get(), std::move(after_start));
}

MainMode::~MainMode() = default;

void MainMode::follow(InstanceRequest request) {
    // On the way out nothing starts, and the window does not come back.
    if (ended_)
        return;
    switch (request) {
        case InstanceRequest::QuickSnip:
            app_->quick_snip();
            break;
        case InstanceRequest::Show:
            app_->bring_forward();
            break;
        case InstanceRequest::Background:
            // The desktop starting the program again (a second session's autostart): it runs.
            break;
    }
}

void MainMode::keep_autostart_current() {
    // The entry names the executable that wrote it: one moved or installed elsewhere since
    // would otherwise start the old one, or nothing.
    if (!settings_.start_with_system)
        return;
    const local::Status written = enable_autostart();
    if (!written.ok())
        debug("Autostart error:", written.error());
}

void MainMode::show_settings() {
    if (ended_)
        return;
    // A closed dialog is made again: it opens on the settings as they are now. Without a parent,
    // as it is reached from the tray while the window is hidden.
    if (!settings_dialog_ || !settings_dialog_->isVisible())
        settings_dialog_ = std::make_unique<SettingsDialog>(
            settings_, tray_ != nullptr,
            [this](const QKeySequence& keys) { return shortcut_.grab(keys); },
            [this](const Settings& changed) {
                settings_ = changed;
                save_settings(settings_);
            });
    settings_dialog_->keep_proxy_passwords_in(app_->proxy_passwords.get());
    settings_dialog_->set_login_remembered(app_->login_remembered());
    settings_dialog_->show();
    settings_dialog_->raise();
    settings_dialog_->activateWindow();
}

void MainMode::end() {
    ended_ = true;
    if (settings_dialog_)
        settings_dialog_->hide();
    if (tray_)
        tray_->hide();
    emit ended();
}

}  // namespace snip::app
