// Login and logout flows of the main window.
#include <QScopeGuard>

#include "app/app.h"
#include "app/ui_bridge.h"
#include "app/worker.h"
#include "base/debug_log.h"
#include "service/account.h"
#include "service/proxy.h"

namespace snip::app {
namespace {

std::string trimmed(const QLineEdit* entry) {
    return entry->text().trimmed().toStdString();
}

const char* const LOGIN_FAILED_STATUS = "❌ Đăng nhập thất bại";

}  // namespace

void App::do_login() {
    const std::string email = trimmed(email_entry);
    const std::string password = trimmed(pass_entry);
    if (email.empty() || password.empty()) {
        dialogs_.warning_box(root, "Thiếu thông tin", "Nhập email và mật khẩu!");
        return;
    }
    login_btn->setEnabled(false);
    start_worker(
        [app = this, boxes = worker_boxes_, email, password, find_route = proxy_step()] {
            find_route();
            _login_thread(app, boxes, email, password);
        },
        [app = this](const std::string&) { post_to_ui([app] { app->_after_login(false); }); });
}

std::function<void()> App::proxy_step() const {
    if (!proxy_choice || !proxy_passwords)
        return [] {};
    return [choice = proxy_choice(), passwords = proxy_passwords] {
        service::use_proxy(choice, *passwords);
    };
}

void App::_login_thread(App* app,
                        std::shared_ptr<MessageBoxes> boxes,
                        std::string email,
                        std::string password) {
    const bool ok = service::login(email, password, *boxes);
    post_to_ui([app, ok] { app->_after_login(ok); });
}

void App::_after_login(bool ok) {
    if (!ok) {
        login_btn->setEnabled(true);
        status_lbl->setText(QString::fromUtf8(LOGIN_FAILED_STATUS));
        return;
    }
    // Whichever way this ends, a failure or an exception included, the user can log in again.
    auto login_again = qScopeGuard([this] { login_btn->setEnabled(true); });

    // The entries stay editable while the login runs: remember what they hold now.
    login_memory_.save_login(trimmed(email_entry), trimmed(pass_entry));

    // The device check waits for the service: on a worker, so that the window keeps answering.
    status_lbl->setText(QStringLiteral("Đang kiểm tra thiết bị đăng nhập..."));
    start_worker(
        [app = this] {
            const service::DeviceCheck check = service::post_login_device_check();
            post_to_ui([app, check] { app->_after_device_check(check); });
        },
        [app = this](const std::string& failure) {
            service::DeviceCheck check;
            check.outcome = service::DeviceCheckOutcome::Failed;
            check.text = failure;
            post_to_ui([app, check] { app->_after_device_check(check); });
        });
    login_again.dismiss();
}

void App::_after_device_check(const service::DeviceCheck& check) {
    const auto login_again = qScopeGuard([this] { login_btn->setEnabled(true); });
    if (check.outcome == service::DeviceCheckOutcome::Objection) {
        dialogs_.error_box(root, "Login", check.text);
        do_logout();
        return;
    }
    if (check.outcome == service::DeviceCheckOutcome::Failed) {
        dialogs_.error_box(
            root, "Login",
            "Không kiểm tra được thiết bị đăng nhập, vui lòng thử lại.\n" + check.text);
        status_lbl->setText(QString::fromUtf8(LOGIN_FAILED_STATUS));
        return;
    }

    status_lbl->setText(QStringLiteral("✅ Đăng nhập thành công"));
    logged_in_ = true;
    snip_btn->setEnabled(true);
    upload_btn->setEnabled(true);
    logout_btn->setEnabled(true);
    copy_btn->setEnabled(false);
    take_login_panel_out();
    _refresh_quota();
    if (snip_standby)
        snip_standby->prepare();
}

void App::do_logout() {
    // The request may take up to its time-out: on a worker, with every flow button off meanwhile
    // (the logged-out look turns them off anyway), and the look follows once it has ended.
    _logged_out();
    for (QPushButton* button : {snip_btn, upload_btn, copy_btn, logout_btn})
        button->setEnabled(false);
    status_lbl->setText(QStringLiteral("Đang đăng xuất..."));
    const unsigned logout = logouts_;
    const auto finish = [app = this, logout] {
        post_to_ui([app, logout] {
            // A later logout (or the window closing) finishes the look itself.
            if (logout == app->logouts_)
                app->_finish_logout();
        });
    };
    start_worker(
        [finish] {
            service::logout_request();
            finish();
        },
        [finish](const std::string&) { finish(); });
}

void App::_logged_out() {
    ++logouts_;
    // What still runs ends without a word: the flows may start again after the next login.
    logged_in_ = false;
    running_[0] = running_[1] = false;
}

void App::_finish_logout() {
    converted_text.clear();
    if (snip_standby)
        snip_standby->dismiss();
    for (QPushButton* button : {snip_btn, upload_btn, copy_btn, logout_btn})
        button->setEnabled(false);
    put_login_panel_at_end();
    status_lbl->setText(QStringLiteral("🚪 Đã đăng xuất. Vui lòng đăng nhập lại."));
}

void App::on_closing() {
    // Closing waits for the logout, but with the window already gone from the screen, the
    // history's with it.
    root->hide();
    if (history_window_)
        history_window_->hide();
    _logged_out();
    try {
        service::logout_request();
        _finish_logout();
    } catch (const std::exception& e) {
        debug("Error while auto logout:", e.what());
    }
    // From here on no queued task may touch the window.
    close_ui_bridge();
}

}  // namespace snip::app
