// Login and logout flows of the main window.
#include <QScopeGuard>
#include <mutex>

#include "app/app.h"
#include "app/ui_bridge.h"
#include "app/worker.h"
#include "base/build_config.h"
#include "base/debug_log.h"
#include "base/shown_text.h"
#include "service/account.h"
#include "service/proxy.h"

namespace snip::app {
namespace {

std::string trimmed(const QLineEdit* entry) {
    return entry->text().trimmed().toStdString();
}

const char* const LOGIN_FAILED_STATUS = "❌ Đăng nhập thất bại";

// The boxes of a login that must not show any (the login at start): the first text that a box
// would have shown is kept as the reason. Called from the login worker.
class HeldBoxes final : public MessageBoxes {
public:
    void error_box(const std::string&, const std::string& text) override { hold(text); }
    void warning_box(const std::string&, const std::string& text) override { hold(text); }
    void info_box(const std::string&, const std::string&) override {}
    std::string first_text() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return first_;
    }

private:
    void hold(const std::string& text) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (first_.empty())
            first_ = text;
    }

    mutable std::mutex mutex_;
    std::string first_;
};

}  // namespace

void App::do_login() {
    const std::string email = trimmed(email_entry);
    const std::string password = trimmed(pass_entry);
    if (email.empty() || password.empty()) {
        dialogs_.warning_box(root, "Thiếu thông tin", "Nhập email và mật khẩu!");
        return;
    }
    _start_login(email, password,
                 {worker_boxes_,
                  [this](const std::string& text) { dialogs_.error_box(root, "Login", text); },
                  {}});
}

void App::_start_login(const std::string& email, const std::string& password, LoginEnding ending) {
    login_btn->setEnabled(false);
    login_ending_ = std::make_shared<LoginEnding>(std::move(ending));
    login_user_ = email;
    start_worker(
        [app = this, boxes = login_ending_->boxes, email, password, find_route = proxy_step()] {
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
        _end_login(false);
        return;
    }
    // Whichever way this ends, a failure or an exception included, the user can log in again.
    auto login_again = qScopeGuard([this] {
        login_btn->setEnabled(true);
        _end_login(false);
    });

    // The entries stay editable while the login runs: remember what they hold now.
    login_memory_.save_login(trimmed(email_entry), trimmed(pass_entry));
    login_remembered_ = true;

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
        if (login_ending_)
            login_ending_->device_check_failed(check.text);
        // The login ends now (a new one may start), its ending once the logout has.
        const std::shared_ptr<LoginEnding> ending = std::move(login_ending_);
        waiting_snip_.reset();
        do_logout([ending] {
            if (ending && ending->ended)
                ending->ended(false);
        });
        return;
    }
    if (check.outcome == service::DeviceCheckOutcome::Failed) {
        if (login_ending_)
            login_ending_->device_check_failed(
                "Không kiểm tra được thiết bị đăng nhập, vui lòng thử lại.\n" + check.text);
        status_lbl->setText(QString::fromUtf8(LOGIN_FAILED_STATUS));
        _end_login(false);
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
    if (user_changed)
        user_changed(QString::fromStdString(login_user_));
    _end_login(true);
}

void App::_end_login(bool logged_in) {
    const std::shared_ptr<LoginEnding> ending = std::move(login_ending_);
    std::optional<Delivery> waiting = std::move(waiting_snip_);
    waiting_snip_.reset();
    if (ending && ending->ended)
        ending->ended(logged_in);
    if (logged_in && waiting)
        snip_from_outside(std::move(*waiting));
}

void App::auto_login() {
    const std::string email = trimmed(email_entry);
    const std::string password = trimmed(pass_entry);
    if (email.empty() || password.empty())
        return;
    auto said = std::make_shared<HeldBoxes>();
    status_lbl->setText(QStringLiteral("Đang tự động đăng nhập..."));
    _start_login(email, password,
                 {said, [said](const std::string& text) { said->error_box("Login", text); },
                  [this, said, email](bool logged_in) {
                      if (logged_in)
                          status_lbl->setText(QStringLiteral("✅ Đã tự động đăng nhập: ") +
                                              QString::fromStdString(email));
                      else
                          _after_auto_login_failed(said->first_text());
                  }});
}

void App::_after_auto_login_failed(const std::string& reason) {
    const QString said =
        QStringLiteral("Không tự động đăng nhập được: ") +
        QString::fromStdString(shown_text(reason.empty() ? "lỗi không rõ" : reason));
    status_lbl->setText(QStringLiteral("❌ ") + said);
    bring_forward();
    // The status line says it already where no notification can be shown.
    notify(QString::fromUtf8(config::site_display_name), said, [] {});
}

void App::do_logout(std::function<void()> then) {
    // The request may take up to its time-out: on a worker, with every flow button off meanwhile
    // (the logged-out look turns them off anyway), and the look follows once it has ended.
    _logged_out();
    for (QPushButton* button : {snip_btn, upload_btn, copy_btn, logout_btn})
        button->setEnabled(false);
    status_lbl->setText(QStringLiteral("Đang đăng xuất..."));
    const unsigned logout = logouts_;
    const auto finish = [app = this, logout, then = std::move(then)] {
        post_to_ui([app, logout, then] {
            // A later logout (or the window closing) finishes the look itself.
            if (logout != app->logouts_)
                return;
            app->_finish_logout();
            if (then)
                then();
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
    if (user_changed)
        user_changed(QString());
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
