// File-upload flow: a picture or PDF the user picks (or drops, or copies), copied aside and
// carried to the upload; or a pasted picture, saved aside as PNG. The chosen file itself is only
// ever read.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/app.h"
#include "app/ui_bridge.h"
#include "app/worker.h"
#include "service/account.h"
#include "service/upload.h"
#include "snip/capture.h"

namespace snip::app {
namespace {

// Ends the worker: the box first, then the window is usable again.
void post_upload_failure(App* app, const std::string& description, App::FlowRun run) {
    post_to_ui([app, description, run] {
        app->_show_error("Upload lỗi", description);
        app->_end_run(run);
        if (!app->_is_latest(run))
            return;
        app->status_lbl->setText(QStringLiteral("Upload thất bại"));
        app->upload_btn->setEnabled(true);
    });
}

// A byte-for-byte copy that the upload may rewrite in place: a new file, the user's alone and
// writable whatever the mode or attributes of the original (a read-only picture would otherwise
// give a read-only copy that is never downscaled). Empty on success, else why not.
std::string private_copy(const QString& source, const QString& copy) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return "cannot read " + source.toStdString() + ": " + in.errorString().toStdString();
    QFile out(copy);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return "cannot create " + copy.toStdString() + ": " + out.errorString().toStdString();
    if (!out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return "cannot make the copy private: " + copy.toStdString();
    QByteArray chunk;
    while (!in.atEnd()) {
        chunk = in.read(1 << 20);
        if (in.error() != QFileDevice::NoError)
            return "cannot read " + source.toStdString() + ": " + in.errorString().toStdString();
        if (out.write(chunk) != chunk.size())
            return "cannot write " + copy.toStdString() + ": " + out.errorString().toStdString();
    }
    if (!out.flush())
        return "cannot write " + copy.toStdString() + ": " + out.errorString().toStdString();
    return {};
}

}  // namespace

void App::upload_local_file() {
    const std::string path =
        dialogs_.open_file(root, "Chọn file ảnh hoặc PDF", "Ảnh/PDF", "*.png;*.jpg;*.jpeg;*.pdf");
    if (path.empty())
        return;
    upload_chosen_file(path);
}

void App::upload_chosen_file(const std::string& path, const QString& note) {
    // The upload gets a copy, under the chosen file's name.
    const QString source = QString::fromStdString(path);
    const QString name = QFileInfo(source).fileName();
    _start_file_upload(name.toStdString(), note, [source, name](const QString& folder) {
        const QString copy = QDir(folder).filePath(name);
        return FileMade{copy, private_copy(source, copy)};
    });
}

void App::upload_picture(const QImage& picture, std::string source, const QString& note) {
    // As a snip's picture is sent: a PNG of its pixels, under a temporary name.
    _start_file_upload(std::move(source), note, [picture](const QString& folder) {
        const overlay::CaptureResult saved =
            overlay::save_to_temporary_png(picture, folder, QStringLiteral("clipboard"));
        return FileMade{saved.path, saved.error.toStdString()};
    });
}

void App::_start_file_upload(std::string source, const QString& note, FileMaker make) {
    FlowRun run = _begin_flow(Flow::File, [this](const std::string& text, const FlowRun& done,
                                                 const std::optional<std::string>& session_id) {
        _show_text_in_window(text, done, session_id);
    });
    running_[static_cast<int>(Flow::File)] = true;
    run.source = std::move(source);
    status_lbl->setText((note.isEmpty() ? QString() : note + QLatin1Char(' ')) +
                        QStringLiteral("Đang kiểm tra session trước khi upload..."));
    upload_btn->setEnabled(false);
    start_worker(
        [app = this, boxes = worker_boxes_, make = std::move(make), run] {
            _file_upload_thread(app, boxes, make, run);
        },
        [app = this, run](const std::string& failure) { post_upload_failure(app, failure, run); });
}

void App::upload_from_outside() {
    // The file dialog opens over the window, as from its own button; logged out, the window with
    // its login panel is the answer.
    bring_forward();
    if (logged_in_ && !runs(Flow::File))
        upload_local_file();
}

void App::_file_upload_thread(App* app,
                              std::shared_ptr<MessageBoxes> boxes,
                              const FileMaker& make,
                              FlowRun run) {
    const service::SessionCheck check = service::check_session();
    if (check.outcome == service::SessionCheckOutcome::Refused) {
        post_to_ui([app, run] {
            app->_show_error("Blocked", "Bạn đang đăng nhập trên thiết bị khác. Upload bị chặn.");
            app->_end_run(run);
            if (!app->_is_latest(run))
                return;
            app->upload_btn->setEnabled(true);
            app->status_lbl->setText(QStringLiteral("Upload bị chặn"));
        });
        return;
    }
    if (check.outcome != service::SessionCheckOutcome::Held) {
        post_upload_failure(app, check.description, run);
        return;
    }

    // The upload downscales its file in place: it gets a file of its own, in a folder of its own
    // that goes away when the upload has returned.
    const QTemporaryDir folder;
    if (!folder.isValid()) {
        post_upload_failure(
            app, "cannot create a temporary folder: " + folder.errorString().toStdString(), run);
        return;
    }
    const FileMade made = make(folder.path());
    if (!made.failure.empty()) {
        post_upload_failure(app, made.failure, run);
        return;
    }
    const QString copy = made.path;

    const service::UploadOutcome outcome = service::upload_file(
        copy.toStdString(),
        [app, run](const std::string& session_id) {
            post_to_ui([app, session_id, run] { app->_after_upload_done(session_id, run); });
        },
        *boxes);
    _post_upload_outcome(app, outcome, run);
}

}  // namespace snip::app
