// The main window of main mode: its controls, its two looks and the flows behind its buttons.
// `App` holds the window rather than being one; every member runs on the UI thread unless it
// says otherwise.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <string>

#include "app/dialogs.h"
#include "local/remembered_login.h"

namespace snip::app {

class App {
public:
    App(QWidget* root, Dialogs& dialogs, local::LoginMemory& login_memory);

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
    QLabel* status_lbl;
    QLabel* quota_lbl;
    std::string converted_text;

    void do_login();
    // On the login worker: touches nothing of the window; its completion is posted to `app`.
    static void _login_thread(App* app,
                              std::shared_ptr<MessageBoxes> boxes,
                              std::string email,
                              std::string password);
    void _after_login(bool ok);
    void do_logout();

    // The close request of the window manager: log out, then let the window go.
    void on_closing();

    bool login_panel_shown() const;

private:
    void build_controls();
    void take_login_panel_out();
    void put_login_panel_at_end();

    Dialogs& dialogs_;
    local::LoginMemory& login_memory_;
    std::shared_ptr<MessageBoxes> worker_boxes_;  // shared with workers that outlive the window
    QVBoxLayout* outer_layout_ = nullptr;
    QWidget* outer_frame_ = nullptr;
};

}  // namespace snip::app
