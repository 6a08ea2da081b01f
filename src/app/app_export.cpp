// The Word export that follows every conversion, and the copy button.
#include <QApplication>
#include <QDir>

#include "app/app.h"
#include "app/platform/open_document.h"
#include "app/saved_document.h"
#include "app/ui_bridge.h"
#include "base/debug_log.h"
#include "service/reply.h"
#include "service/word_export.h"

namespace snip::app {
namespace {

void post_status(App* app, const std::string& text) {
    post_to_ui([app, text] { app->status_lbl->setText(QString::fromStdString(text)); });
}

void post_exception(App* app, const std::string& description) {
    post_to_ui([app, description] {
        app->status_lbl->setText(QStringLiteral("Export exception"));
        app->_show_error("Error", description);
    });
}

}  // namespace

void App::_export_word(App* app, std::string session_id) {
    post_status(app, "Đang tạo file Word...");
    const service::ExportReply reply = service::request_word_export(session_id);
    if (!reply.answered) {
        post_exception(app, reply.error);
        return;
    }
    if (reply.content_type.empty())
        debug("Export:", reply.status, reply.body.size());
    else
        debug("Export:", reply.status, reply.content_type, reply.body.size());

    if (!reply.ok) {
        const std::string text = "Export failed " + std::to_string(reply.status) + ": " +
                                 service::first_characters(reply.body, 200);
        debug(text);
        post_to_ui([app, text] {
            app->status_lbl->setText(QStringLiteral("Export lỗi"));
            app->_show_error("Export failed", text);
        });
        return;
    }

    struct Answer {
        std::string path;  // empty: cancelled
        std::string error;
    };
    const std::optional<Answer> answer = run_on_ui_and_wait([app]() -> Answer {
        try {
            const QDir desktop(QDir(QDir::homePath()).filePath(QStringLiteral("Desktop")));
            return {app->dialogs_.save_file(
                        app->root, desktop.filePath(QStringLiteral("mirelo.docx")).toStdString(),
                        "Word Document", "*.docx", "docx"),
                    {}};
        } catch (const std::exception& e) {
            return {{}, std::string("save dialog failed: ") + e.what()};
        }
    });
    if (!answer)
        return;  // the window is gone
    if (!answer->error.empty()) {
        post_exception(app, answer->error);
        return;
    }
    if (answer->path.empty()) {
        post_status(app, "Hủy lưu file");
        return;
    }
    const std::string path = get_unique_path(answer->path);
    const std::string failure = write_new_file(path, reply.body);
    if (!failure.empty()) {
        post_exception(app, failure);
        return;
    }
    open_document(path);
    post_status(app, "Đã lưu: " + path);
}

void App::copy_text() {
    if (converted_text.empty()) {
        dialogs_.warning_box(root, "Chưa có dữ liệu", "Bạn cần Snip trước khi copy.");
        return;
    }
    dialogs_.set_clipboard_text(converted_text);
    QApplication::processEvents();
    dialogs_.info_box(root, "Đã copy", "Text thô (Markdown) đã được copy vào clipboard.");
}

}  // namespace snip::app
