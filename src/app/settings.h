// What the user chose in "Cài đặt": the quick snip's shortcut, whether closing the window keeps
// the program in the tray, and what the quick snip copies. Kept between runs in the platform's
// usual place for them (a file under XDG_CONFIG_HOME, the registry on Windows).
#pragma once

#include <QDialog>
#include <QKeySequence>
#include <QString>
#include <functional>

#include "app/platform/global_shortcut.h"
#include "local/credential_store.h"
#include "local/result.h"
#include "service/proxy.h"

class QCheckBox;
class QFormLayout;
class QLineEdit;
class QSpinBox;
class QKeySequenceEdit;
class QLabel;
class QRadioButton;

namespace snip::app {

struct Settings {
    enum class Copy { Markdown, PlainText };

    QKeySequence shortcut{QStringLiteral("Ctrl+Alt+S")};
    // Off: closing the window logs out and ends the program, as it always did.
    bool keep_in_tray = false;
    Copy quick_copy = Copy::Markdown;

    // ---- How the service is reached ----
    // The own proxy's password is not here: it lives in the proxy's credential store.
    service::ProxyChoice proxy;

    // Start with the desktop, into the tray (the autostart entry follows it), and log in with
    // the remembered login at start. Off, the program starts and logs in as it always did.
    bool start_with_system = false;
    bool auto_login = false;
};

// A value missing or unreadable in the store is taken from the defaults above, and so is a
// shortcut that would take a key away from every program; `note`, when given, is then set to
// what the user should read about it once (and left empty otherwise).
Settings load_settings(QString* note = nullptr);
void save_settings(const Settings& settings);

// "Cài đặt". Every change takes effect at once and is saved; the window stays until it is closed.
class SettingsDialog final : public QDialog {
public:
    // Takes a combination for the program; the global shortcut's grab.
    using TakeShortcut = std::function<GrabOutcome(const QKeySequence&)>;

    SettingsDialog(const Settings& settings,
                   bool tray_available,
                   TakeShortcut take_shortcut,
                   std::function<void(const Settings&)> on_changed,
                   QWidget* parent = nullptr);

    const Settings& settings() const { return settings_; }

    QKeySequenceEdit* shortcut_edit;
    QLabel* shortcut_note;
    QCheckBox* keep_in_tray;
    QRadioButton* copy_markdown;
    QRadioButton* copy_plain_text;

    // ---- How the service is reached ----
    QRadioButton* proxy_none;
    QRadioButton* proxy_system;
    QRadioButton* proxy_own;
    QLineEdit* proxy_host;
    QSpinBox* proxy_port;
    QLineEdit* proxy_user;
    QLineEdit* proxy_password;  // empty: the stored password stays
    // Where the own proxy's password goes; none: the password entry is off.
    void keep_proxy_passwords_in(local::CredentialStore* passwords);

    // "Khởi động cùng hệ thống": the change goes to `change_autostart` (the desktop's autostart
    // entry) first; when that fails the box goes back and the note says why.
    QCheckBox* start_with_system;
    QLabel* start_note;
    std::function<local::Status(bool on)> change_autostart;
    // "Tự động đăng nhập", with a note while no login is remembered for it.
    QCheckBox* auto_login;
    QLabel* auto_login_note;
    void set_login_remembered(bool remembered);

    // The combination in the editor becomes the shortcut, or is refused with the reason and the
    // one before stays: one held by another program, one without a key here, and one without
    // Ctrl, Alt or the logo key (which is never offered to the grab). Runs when the editor's
    // recording ends.
    void apply_shortcut();

private:
    void changed();
    QLayout* build_proxy_controls();
    void proxy_changed();

    local::CredentialStore* proxy_passwords_ = nullptr;
    void add_start_choices(QFormLayout* form);

    Settings settings_;
    TakeShortcut take_shortcut_;
    std::function<void(const Settings&)> on_changed_;
};

}  // namespace snip::app
