// The main window of main mode: its controls, its two looks and the flows behind its buttons.
// `App` holds the window rather than being one; every member runs on the UI thread unless it
// says otherwise.
#pragma once

#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/dialogs.h"
#include "app/text_history.h"
#include "local/remembered_login.h"
#include "service/account.h"
#include "service/conversion.h"
#include "service/proxy.h"
#include "service/upload.h"
#include "snip/launcher.h"

class QMimeData;

namespace snip::app {

class App {
public:
    App(QWidget* root, Dialogs& dialogs, local::LoginMemory& login_memory);
    // The history window goes with the history it shows.
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    // Fills the entries from the remembered login. Main mode calls it just after the first
    // frame: reading the credential store may take a while, or ask the user to unlock it.
    void prefill_login();

    QWidget* root;
    QGroupBox* login_frame;
    QLabel* email_label;
    QLineEdit* email_entry;
    QLabel* pass_label;
    QLineEdit* pass_entry;
    QPushButton* login_btn;
    QPushButton* snip_btn;
    QPushButton* upload_btn;
    QPushButton* copy_btn;
    QPushButton* logout_btn;
    QPushButton* history_btn;  // beside the specified buttons: opens the history window
    QLabel* status_lbl;
    QLabel* quota_lbl;
    std::string converted_text;

    void do_login();
    // The login at start (main mode, when the user asked for it): the remembered login in the
    // entries logged in as the login button does, but quietly. Success says who is logged in in
    // the status line; a failure shows the window with the login panel, its reason in the status
    // line, and a notification, never a box. Nothing happens while an entry is empty.
    void auto_login();
    // Whether a login runs (from the button or at start), from its request until it has ended.
    bool login_running() const { return login_ending_ != nullptr; }
    // Whether a login can be filled in without the user: both entries came from the remembered
    // login, or a login has succeeded since.
    bool login_remembered() const { return login_remembered_; }
    // Who is logged in, after a login and (empty) at a logout: where main mode's tray says so.
    std::function<void(const QString& user)> user_changed;
    // How a login tells its failures and what follows its end: the button's boxes, or the quiet
    // ending of the login at start.
    struct LoginEnding {
        // The service's refusals, from the login worker.
        std::shared_ptr<MessageBoxes> boxes;
        // The device check's objection or failure, on the UI thread.
        std::function<void(const std::string& text)> device_check_failed;
        // Last, on the UI thread, whether logged in (after the logout that an objection brings).
        std::function<void(bool logged_in)> ended;
    };
    // On the login worker: touches nothing of the window; its completion is posted to `app`.
    static void _login_thread(App* app,
                              std::shared_ptr<MessageBoxes> boxes,
                              std::string email,
                              std::string password);
    void _after_login(bool ok);
    // The logout request runs on a worker; the logged-out look follows when it has ended, then
    // `then` runs (unless another logout has started meanwhile).
    void do_logout(std::function<void()> then = {});

    // The close request of the window manager: log out, then let the window go.
    void on_closing();

    // The two flows from a picture to text: which button started one, so that it ends usable.
    enum class Flow { Snip, File };
    struct FlowRun;
    // A flow's ending: what is done with its text once it has arrived (the window's text and its
    // Word export, or the clipboard and a notification). `session_id` is the upload the text
    // came from, none when the result cache knew the text. Runs on the UI thread, after the
    // text is in the history.
    using Delivery = std::function<void(const std::string& text,
                                        const FlowRun& run,
                                        const std::optional<std::string>& session_id)>;
    // One run of a flow. A run that ends touches its button and the status line only while no
    // newer run of the same kind has started.
    struct FlowRun {
        Flow kind;
        unsigned serial;
        Delivery deliver;
        bool window_shown = true;     // whether the window was on the screen when the run began
        std::string source = "snip";  // for the history: "snip" or the chosen file's base name
    };

    void do_snip();
    // The snip flow started from outside the window, its text handed to `deliver`. Waits for a
    // login under way and starts once it has succeeded; asks for a login first when nobody is
    // logged in (the window comes forward with its login panel); does nothing while a snip runs
    // or a logout is under way.
    void snip_from_outside(Delivery deliver);
    // The snip flow from outside whose text goes to the clipboard, with a notification.
    void quick_snip();
    // Where a quick snip's notification goes; `on_failure` runs when it could not be shown.
    // Tests record it.
    std::function<void(const QString& title, const QString& text, std::function<void()> on_failure)>
        notify;
    // Whether a quick snip puts the plain text on the clipboard rather than the Markdown as
    // recognised, asked as its text arrives (main mode: the settings); unset, the Markdown. The
    // copy button gives the Markdown either way.
    std::function<bool()> quick_snip_copies_plain_text;
    // On the snip worker: the launcher, then the upload; the window only through posted tasks.
    static void _snip_thread(App* app,
                             std::shared_ptr<MessageBoxes> boxes,
                             overlay::SnipLaunch launch,
                             std::shared_ptr<overlay::SnipStandby> standby,
                             FlowRun run);
    void _after_snip_cancelled(FlowRun run);
    void _after_snip_failed(const std::string& error, FlowRun run);
    void upload_local_file();
    // The file flow with `path` as if chosen in its dialog: the dialog's choice, a dropped file,
    // a file copied in the file manager. `note` goes in front of the status line's first words.
    void upload_chosen_file(const std::string& path, const QString& note = {});
    // The file flow with a picture (a pasted one), sent like a snip's: a PNG of its pixels.
    // `source` names it in the history.
    void upload_picture(const QImage& picture, std::string source, const QString& note = {});
    // Ctrl+V and the tray: what the clipboard holds (a picture, or files of the file manager)
    // through the file flow; the status line says why when it can't.
    void upload_from_clipboard();
    // The same from outside the window (the tray): the window comes forward and shows the outcome.
    void paste_from_outside();
    // A drop on the window: the first image or PDF of its local files through the file flow.
    void upload_dropped(const QMimeData& dropped);
    // Why the file flow can't start now from outside its button; empty when it can.
    QString file_flow_refusal() const;
    // What the file flow uploads, made on its worker in the upload's private folder: the file's
    // path, or why there is none.
    struct FileMade {
        QString path;
        std::string failure;
    };
    using FileMaker = std::function<FileMade(const QString& folder)>;
    // On the file-upload worker: the session check, the file to upload made aside, the upload.
    static void _file_upload_thread(App* app,
                                    std::shared_ptr<MessageBoxes> boxes,
                                    const FileMaker& make,
                                    FlowRun run);
    void _after_upload_done(const std::string& session_id, FlowRun run);
    void _after_upload(const std::string& session_id, FlowRun run);
    void _after_convert(const std::string& session_id,
                        const std::optional<std::string>& text,
                        FlowRun run);
    void _after_cached_text(const std::string& text, FlowRun run);
    // On the export worker: the export request, the save dialog, the file.
    static void _export_word(App* app, std::string session_id);
    // Starts the Word export of an upload on a worker (after a conversion, or from the history).
    void export_word(const std::string& session_id);
    void copy_text();
    // The file flow started from outside the window (the tray): the window comes forward and,
    // logged in with no upload under way, the file dialog opens over it.
    void upload_from_outside();
    // Shows the window, not minimised, in front.
    void bring_forward();

    // Whether someone is logged in (from the device check's success until a logout starts), and
    // whether a run of `flow` is under way: the records the ways in from outside go by, whatever
    // the buttons show.
    bool logged_in() const { return logged_in_; }
    bool runs(Flow flow) const { return running_[static_cast<int>(flow)]; }

    // Every text that reached the user, newest first; the window that lists it.
    TextHistory history;
    void show_history();
    Dialogs& dialogs() const { return dialogs_; }

    // Whether no run of the same kind has started since `run`.
    bool _is_latest(FlowRun run) const;
    // `run` has ended (with its text, a cancel or a failure): unless a newer run of its kind has
    // started, that kind no longer runs.
    void _end_run(const FlowRun& run);

    // An error box over the window, on the UI thread.
    void _show_error(const std::string& title, const std::string& text);

    // What the snip flow starts (tests: a stand-in child) and how conversions poll (tests: no
    // waits). Read on the UI thread when a flow starts.
    overlay::SnipLaunch snip_launch;
    service::PollSettings poll;
    // When set, snips are shown by a child started ahead of them (main mode sets it up with
    // `snip_launch`): one waits from the login until the logout. Shared with the snip worker,
    // which may outlive the window.
    std::shared_ptr<overlay::SnipStandby> snip_standby;

    // How a login reaches the service (main mode: the settings), read on the UI thread when the
    // login starts; the proxy is then looked up on its worker, before the first exchange. Unset,
    // the session's route stays as it is.
    std::function<service::ProxyChoice()> proxy_choice;
    // The own proxy's password; shared with the login worker, which may outlive the window.
    std::shared_ptr<local::CredentialStore> proxy_passwords;
    // What the login worker runs first: the route for the choice made now. Does nothing when
    // `proxy_choice` or `proxy_passwords` is unset.
    std::function<void()> proxy_step() const;

    bool login_panel_shown() const;

private:
    // From a worker, after upload_file returned: what the window does when no callback came.
    static void _post_upload_outcome(App* app, const service::UploadOutcome& outcome, FlowRun run);
    QPushButton* _flow_button(Flow flow) const;
    FlowRun _begin_flow(Flow flow, Delivery deliver);
    // The file flow from its session check on, with what `make` gives; `source` for the history.
    void _start_file_upload(std::string source, const QString& note, FileMaker make);
    // Ctrl+V reaches upload_from_clipboard, a drop on the window upload_dropped.
    void _take_pastes_and_drops();
    // A flow's text has arrived: into the history, then to the run's ending.
    void _after_text(const std::string& text,
                     const FlowRun& run,
                     const std::optional<std::string>& session_id);
    // The window's ending: the text in the window and its Word export.
    void _show_text_in_window(const std::string& text,
                              const FlowRun& run,
                              const std::optional<std::string>& session_id);
    // Asks for the quota line on a worker; only the newest answer is shown.
    void _refresh_quota();
    // The snip flow from the session check on; `deliver` is its ending.
    void _start_snip(Delivery deliver);
    // The snip flow once its session check has ended on the worker.
    void _after_snip_check(const service::SessionCheck& check,
                           const QString& status_before,
                           unsigned logouts_before,
                           const Delivery& deliver);
    // A quick snip's ending: the text on the clipboard, with the notification.
    void _after_quick_text(const std::string& text, const FlowRun& run);
    // Boxes open over the window while it is shown, on their own while it is hidden.
    QWidget* _box_parent() const;
    void _after_device_check(const service::DeviceCheck& check);
    // The login flow from the entries' values on, told through `ending`.
    void _start_login(const std::string& email, const std::string& password, LoginEnding ending);
    // The running login has ended: its ending runs, then a quick snip that waited for it.
    void _end_login(bool logged_in);
    // The login at start has failed: the window comes forward with the reason.
    void _after_auto_login_failed(const std::string& reason);
    // Keeps a text that has reached the user in the history.
    void _remember(const std::string& text,
                   const FlowRun& run,
                   const std::optional<std::string>& session_id);
    // A logout has started: the records of what runs and who is logged in are cleared.
    void _logged_out();
    void _finish_logout();

    void build_controls();
    void take_login_panel_out();
    void put_login_panel_at_end();

    Dialogs& dialogs_;
    local::LoginMemory& login_memory_;
    std::shared_ptr<MessageBoxes> worker_boxes_;  // shared with workers that outlive the window
    QVBoxLayout* outer_layout_ = nullptr;
    QWidget* outer_frame_ = nullptr;
    unsigned flow_serials_[2] = {0, 0};
    unsigned quota_requests_ = 0;
    unsigned logouts_ = 0;  // logouts started: a check that began before one is stale
    bool logged_in_ = false;
    bool login_remembered_ = false;
    std::shared_ptr<LoginEnding> login_ending_;  // while a login runs
    std::string login_user_;                     // whose login runs, or who is logged in
    std::optional<Delivery> waiting_snip_;       // a quick snip pressed while a login runs
    bool running_[2] = {false, false};           // by Flow
    QPointer<QWidget> history_window_;
};

}  // namespace snip::app
