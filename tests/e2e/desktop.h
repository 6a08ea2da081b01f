// A user's desktop for one end-to-end run of the real program: a private X server whose screen
// shows the known pattern of snip/screen_pattern.h, a home folder of its own, a private session
// bus with the accessibility bus, and the user's hands and eyes: synthetic input (xdotool),
// widgets found by role and name on the accessibility bus (widgets.py), the clipboard (xclip).
// Every process it starts, and whatever those leave behind, is stopped and waited for when it
// goes.
#pragma once

#include <sys/types.h>

#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "snip/x_screen.h"

namespace snip::test {

using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` has passed; true when it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Makes this process the parent of its descendants' orphans, and stops and waits for them when
// it goes: helpers that daemons start (the accessibility registry) outlive whoever started them.
class OrphanReaper {
public:
    OrphanReaper();
    ~OrphanReaper();
    OrphanReaper(const OrphanReaper&) = delete;
    OrphanReaper& operator=(const OrphanReaper&) = delete;
};

class Desktop {
public:
    // `typed`: every text the run will type, so that the keyboard has a key for each letter
    // before the program starts.
    explicit Desktop(const std::string& typed);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    std::filesystem::path home() const;
    std::filesystem::path temp_folder() const;  // the program's TMPDIR
    const std::string& display() const { return screen_->display(); }

    // Starts `program` as a user would, waits for its window titled `title` and puts it on the
    // accessibility bus; the window's id, or nothing when it did not show.
    std::optional<unsigned long> start(const std::string& program,
                                       const std::string& title,
                                       const QStringList& arguments = {});
    // Starts `program` as the desktop does at login, without waiting for any window; whether it
    // started.
    bool launch(const std::string& program, const QStringList& arguments);
    // Waits for the program's window titled `title` and puts it on the accessibility bus.
    std::optional<unsigned long> attach(const std::string& title, std::chrono::milliseconds limit);
    QProcess& program() { return program_; }
    // Another start of `program` on this desktop, as from a launcher or a terminal; its exit
    // code once it has ended, or nothing when it did not end normally.
    std::optional<int> run_again(const std::string& program, const QStringList& arguments);
    // Waits for the program to end; its exit code, or nothing when it did not end normally.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

    // Synthetic input.
    bool xdotool(const QStringList& arguments);
    bool focus(unsigned long window);
    bool type(const std::string& text);
    bool key(const std::string& name);
    bool drag(QPoint from, QPoint to);
    // Waits until a showing, enabled widget of the program with that role and name (any name
    // when empty) is there and clicks its middle.
    bool click(const std::string& role, const std::string& name = {});

    // What the user sees.
    std::optional<QRect> widget(const std::string& role, const std::string& name = {});
    bool wait_for_widget(const std::string& role,
                         const std::string& name,
                         std::chrono::milliseconds limit);
    // A showing top-level window with exactly this title.
    std::optional<unsigned long> wait_for_window(const std::string& title,
                                                 std::chrono::milliseconds limit);
    bool wait_until_closed(unsigned long window,
                           const std::string& title,
                           std::chrono::milliseconds limit);
    // A window of a process that the program started (the snip overlay).
    bool wait_for_window_of_child(std::chrono::milliseconds limit);
    // The program's running children that were given `argument`, from /proc.
    std::vector<pid_t> children_with(const std::string& argument) const;
    // Whether process `pid` has a window on the screen.
    bool shows_window_of(pid_t pid);
    std::optional<std::string> clipboard();
    // Puts `bytes` on the clipboard as `type` (xclip owns it until the desktop goes, or another
    // owner takes it); true once the clipboard offers it.
    bool put_on_clipboard(const std::string& type, const std::string& bytes);

    // A Secret Service on the session bus (gnome-keyring, a new keyring unlocked), where the
    // program keeps the remembered password.
    bool start_keyring();
    // A tray host on the screen (trayer), before the program starts: Qt looks for a tray once.
    bool start_tray_host();
    // Where the program's icon in that tray is, once it is there.
    std::optional<QRect> tray_icon(std::chrono::milliseconds limit);
    // The items of the popup menu that `open` makes the program show, by name, where they are.
    struct MenuItem {
        QRect box;
        std::string name;
    };
    std::vector<MenuItem> popup_menu(const std::function<bool()>& open);

    // A stand-in notification service on the session bus, and what it was sent: one JSON object
    // (app, summary, body) each, oldest first.
    bool start_notification_service();
    std::vector<std::string> notifications() const;

private:
    struct Output {
        int exit_code = -1;  // -1: did not end normally in time
        std::string out;
    };
    Output run(const QString& program,
               const QStringList& arguments,
               std::chrono::milliseconds limit = 30s);
    void start_session_bus();
    bool start_accessibility_bus();

    OrphanReaper reaper_;  // first in, last out: reaps after everything else has stopped
    QTemporaryDir folder_;
    std::unique_ptr<XScreen> screen_;
    std::u32string keys_;  // letters the keyboard has keys for beyond ASCII
    QProcessEnvironment environment_;
    QProcess session_bus_;
    QProcess program_;
    QProcess accessibility_bus_;
    QProcess notification_service_;
    QProcess tray_host_;
    QProcess clipboard_owner_;
};

}  // namespace snip::test
