// Snip flow: a region of the screen, captured by the snip child, carried to the upload.

#include "app/app.h"
#include "app/ui_bridge.h"
#include "app/worker.h"
#include "service/account.h"
#include "service/upload.h"

namespace snip::app {

void App::do_snip() {
    // On the UI thread, as the user clicked: the window waits for the check (5 s at most).
    const service::SessionCheck check = service::check_session();
    switch (check.outcome) {
        case service::SessionCheckOutcome::Held:
            break;
        case service::SessionCheckOutcome::Refused:
            dialogs_.error_box(root, "Blocked",
                               "Bạn đang đăng nhập trên thiết bị khác. Snip bị chặn.");
            return;
        case service::SessionCheckOutcome::Unreadable:
        case service::SessionCheckOutcome::Failed:
            dialogs_.error_box(root, "Error", "Không kiểm tra được session: " + check.description);
            return;
    }
    root->hide();
    status_lbl->setText(QStringLiteral("Mở snipper..."));
    snip_btn->setEnabled(false);
    start_worker([app = this, boxes = worker_boxes_,
                  launch = snip_launch] { _snip_thread(app, boxes, launch); },
                 [app = this](const std::string& failure) {
                     post_to_ui([app, failure] {
                         app->_show_error("Snip error", failure);
                         app->snip_btn->setEnabled(true);
                         app->status_lbl->setText(QString());
                         app->root->show();
                     });
                 });
}

void App::_snip_thread(App* app, std::shared_ptr<MessageBoxes> boxes, overlay::SnipLaunch launch) {
    const overlay::SnipResult snip = overlay::run_qt_snip_subprocess(launch);
    if (!snip.ok()) {
        post_to_ui([app, error = snip.error] {
            app->dialogs_.error_box(app->root, "Snip error", error);
            app->snip_btn->setEnabled(true);
            app->status_lbl->setText(QString());
            app->root->show();
        });
        return;
    }
    post_to_ui([app] { app->root->show(); });
    post_to_ui([app] { app->status_lbl->setText(QStringLiteral("Đang upload...")); });

    const service::UploadOutcome outcome = service::upload_file(
        snip.path,
        [app](const std::string& session_id) {
            post_to_ui([app, session_id] { app->_after_upload(session_id, Flow::Snip); });
        },
        *boxes);
    _post_upload_outcome(app, outcome, Flow::Snip);
}

}  // namespace snip::app
