// File-upload flow: a picture or PDF the user picks, copied aside and carried to the upload.
// The chosen file itself is only ever read.
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/app.h"
#include "app/ui_bridge.h"
#include "app/worker.h"
#include "service/account.h"
#include "service/upload.h"

namespace snip::app {
namespace {

// Ends the worker: the box first, then the window is usable again.
void post_upload_failure(App* app, const std::string& description) {
    post_to_ui([app, description] {
        app->_show_error("Upload lỗi", description);
        app->status_lbl->setText(QStringLiteral("Upload thất bại"));
        app->upload_btn->setEnabled(true);
    });
}

}  // namespace

void App::upload_local_file() {
    const std::string path =
        dialogs_.open_file(root, "Chọn file ảnh hoặc PDF", "Ảnh/PDF", "*.png;*.jpg;*.jpeg;*.pdf");
    if (path.empty())
        return;
    status_lbl->setText(QStringLiteral("Đang kiểm tra session trước khi upload..."));
    upload_btn->setEnabled(false);
    start_worker(
        [app = this, boxes = worker_boxes_, path] { _file_upload_thread(app, boxes, path); },
        [app = this](const std::string& failure) { post_upload_failure(app, failure); });
}

void App::_file_upload_thread(App* app, std::shared_ptr<MessageBoxes> boxes, std::string chosen) {
    const service::SessionCheck check = service::check_session();
    if (check.outcome == service::SessionCheckOutcome::Refused) {
        post_to_ui([app] {
            app->_show_error("Blocked", "Bạn đang đăng nhập trên thiết bị khác. Upload bị chặn.");
            app->upload_btn->setEnabled(true);
            app->status_lbl->setText(QStringLiteral("Upload bị chặn"));
        });
        return;
    }
    if (check.outcome != service::SessionCheckOutcome::Held) {
        post_upload_failure(app, check.description);
        return;
    }

    // The upload downscales its file in place: it gets a copy, under the chosen file's name, in
    // a folder of its own that goes away when the upload has returned.
    const QTemporaryDir folder;
    if (!folder.isValid()) {
        post_upload_failure(
            app, "cannot create a temporary folder: " + folder.errorString().toStdString());
        return;
    }
    const QString source = QString::fromStdString(chosen);
    const QString copy = folder.filePath(QFileInfo(source).fileName());
    QFile original(source);
    if (!original.copy(copy)) {
        post_upload_failure(app,
                            "cannot copy " + chosen + ": " + original.errorString().toStdString());
        return;
    }

    const service::UploadOutcome outcome = service::upload_file(
        copy.toStdString(),
        [app](const std::string& session_id) {
            post_to_ui([app, session_id] { app->_after_upload_done(session_id); });
        },
        *boxes);
    _post_upload_outcome(app, outcome, Flow::File);
}

}  // namespace snip::app
