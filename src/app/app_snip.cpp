// Snip flow: a region of the screen, captured by the snip child, carried to the upload.

#include "app/app.h"
#include "app/ui_bridge.h"
#include "app/worker.h"
#include "service/account.h"
#include "service/upload.h"

namespace snip::app {

void App::do_snip() {
    _start_snip([this](const std::string& text, const FlowRun& run,
                       const std::optional<std::string>& session_id) {
        _show_text_in_window(text, run, session_id);
    });
}

void App::_start_snip(Delivery deliver) {
    // The session check may take up to its time-out: it runs on a worker so that the window keeps
    // painting and answering, and the button says the snip is on its way meanwhile.
    const QString status_before = status_lbl->text();
    running_[static_cast<int>(Flow::Snip)] = true;
    snip_btn->setEnabled(false);
    status_lbl->setText(QStringLiteral("Đang kiểm tra session..."));
    start_worker(
        [app = this, status_before, logouts = logouts_, deliver] {
            const service::SessionCheck check = service::check_session();
            post_to_ui([app, check, status_before, logouts, deliver] {
                app->_after_snip_check(check, status_before, logouts, deliver);
            });
        },
        [app = this, status_before, logouts = logouts_, deliver](const std::string& failure) {
            service::SessionCheck check;
            check.outcome = service::SessionCheckOutcome::Failed;
            check.description = failure;
            post_to_ui([app, check, status_before, logouts, deliver] {
                app->_after_snip_check(check, status_before, logouts, deliver);
            });
        });
}

void App::_after_snip_check(const service::SessionCheck& check,
                            const QString& status_before,
                            unsigned logouts_before,
                            const Delivery& deliver) {
    // A logout while the check ran has set its own look: this snip is over, without a word.
    if (logouts_ != logouts_before)
        return;
    // What the check changed goes back as it was before the click.
    const auto unchanged = [&] {
        running_[static_cast<int>(Flow::Snip)] = false;
        snip_btn->setEnabled(true);
        status_lbl->setText(status_before);
    };
    switch (check.outcome) {
        case service::SessionCheckOutcome::Held:
            break;
        case service::SessionCheckOutcome::Refused:
            dialogs_.error_box(_box_parent(), "Blocked",
                               "Bạn đang đăng nhập trên thiết bị khác. Snip bị chặn.");
            unchanged();
            return;
        case service::SessionCheckOutcome::Unreadable:
        case service::SessionCheckOutcome::Failed:
            dialogs_.error_box(_box_parent(), "Error",
                               "Không kiểm tra được session: " + check.description);
            unchanged();
            return;
    }
    FlowRun run = _begin_flow(Flow::Snip, deliver);
    run.window_shown = root->isVisible();
    root->hide();
    status_lbl->setText(QStringLiteral("Mở snipper..."));
    snip_btn->setEnabled(false);
    start_worker([app = this, boxes = worker_boxes_, launch = snip_launch, standby = snip_standby,
                  run] { _snip_thread(app, boxes, launch, standby, run); },
                 [app = this, run](const std::string& failure) {
                     post_to_ui([app, failure, run] { app->_after_snip_failed(failure, run); });
                 });
}

void App::_snip_thread(App* app,
                       std::shared_ptr<MessageBoxes> boxes,
                       overlay::SnipLaunch launch,
                       std::shared_ptr<overlay::SnipStandby> standby,
                       FlowRun run) {
    const overlay::SnipResult snip =
        standby ? standby->run() : overlay::run_qt_snip_subprocess(launch);
    if (snip.cancelled) {
        post_to_ui([app, run] { app->_after_snip_cancelled(run); });
        return;
    }
    if (!snip.ok()) {
        post_to_ui([app, error = snip.error, run] { app->_after_snip_failed(error, run); });
        return;
    }
    if (run.window_shown)
        post_to_ui([app] { app->root->show(); });
    post_to_ui([app] { app->status_lbl->setText(QStringLiteral("Đang upload...")); });

    const service::UploadOutcome outcome = service::upload_file(
        snip.path,
        [app, run](const std::string& session_id) {
            post_to_ui([app, session_id, run] { app->_after_upload(session_id, run); });
        },
        *boxes);
    _post_upload_outcome(app, outcome, run);
}

// The user ended the overlay without a picture: nothing to say in a box, nothing to upload.
void App::_after_snip_cancelled(FlowRun run) {
    _end_run(run);
    if (_is_latest(run)) {
        snip_btn->setEnabled(true);
        status_lbl->setText(QStringLiteral("Đã hủy snip"));
    }
    if (run.window_shown)
        root->show();
}

void App::_after_snip_failed(const std::string& error, FlowRun run) {
    // The window is still hidden here; it comes back once the box is closed.
    dialogs_.error_box(run.window_shown ? root : nullptr, "Snip error", error);
    _end_run(run);
    if (_is_latest(run)) {
        snip_btn->setEnabled(true);
        status_lbl->setText(QString());
    }
    if (run.window_shown)
        root->show();
}

}  // namespace snip::app
