// The Word export that follows every conversion, and the copy button.
#include <QApplication>
#include <QDir>

#include <functional>
#include <string_view>

#include "app/app.h"
#include "app/platform/open_document.h"
#include "app/saved_document.h"
#include "app/ui_bridge.h"
#include "base/debug_log.h"
#include "service/reply.h"
#include "service/word_export.h"

namespace snip::app {
namespace {

using Outcome = std::function<void()>;  // a task for the UI thread

// Only builds the task: the label is touched when the UI thread runs it, so a worker may call
// this. The text is captured by value because the caller's string may be gone by then.
Outcome status_outcome(App* app, const std::string& text) {
    return [app, text] { app->status_lbl->setText(QString::fromStdString(text)); };
}

Outcome exception_outcome(App* app, const std::string& description) {
    return [app, description] {
        app->status_lbl->setText(QStringLiteral("Export exception"));
        app->_show_error("Error", description);
    };
}

}  // namespace

// Runs on the worker that export_word starts. Each return of the inner function picks one outcome,
// and the last lines post it.
void App::_export_word(App* app, std::string session_id) {
    post_to_ui(status_outcome(app, "Đang tạo file Word..."));

    // The document goes to disk as it arrives and waits there for the save dialog's answer. The
    // outcome is posted once that temporary file is gone: whoever sees it finds nothing left.
    const auto export_and_save = [app, &session_id]() -> Outcome {
        PendingDocument document;
        // The document's bytes go to the sink piece by piece, and the result of each write is
        // handed back to the request.
        const service::ExportReply reply = service::request_word_export(
            session_id, [&document](std::string_view bytes) { return document.write(bytes); });
        if (!reply.answered)
            return exception_outcome(app, reply.error);
        if (reply.content_type.empty())
            debug("Export:", reply.status, reply.body_bytes);
        else
            debug("Export:", reply.status, reply.content_type, reply.body_bytes);

        if (!reply.ok) {
            // A status of 500 with the body "busy" reads "Export failed 500: busy"; the limit of
            // 200 keeps a long error page out of the box.
            const std::string text = "Export failed " + std::to_string(reply.status) + ": " +
                                     service::first_characters(reply.body, 200);
            debug(text);
            return [app, text] {
                app->status_lbl->setText(QStringLiteral("Export lỗi"));
                app->_show_error("Export failed", text);
            };
        }
        // Finished before the dialog opens, so the user isn't asked for a name when the temporary
        // file is already known to have failed.
        if (const std::string failure = document.finish(); !failure.empty())
            return exception_outcome(app, failure);

        // Two strings carry three results: an error, a cancel (both empty) or a chosen path.
        struct Answer {
            std::string path;  // empty: cancelled
            std::string error;
        };
        // The worker blocks here until the dialog is answered. An exception is turned into text
        // inside the task, so it doesn't escape into the UI thread.
        const std::optional<Answer> answer = run_on_ui_and_wait([app]() -> Answer {
            try {
                const QDir desktop(QDir(QDir::homePath()).filePath(QStringLiteral("Desktop")));
                return {
                    app->dialogs_.save_file(
                        app->root, desktop.filePath(QStringLiteral("mirelo.docx")).toStdString(),
                        "Word Document", "*.docx", "docx"),
                    {}};
            } catch (const std::exception& e) {
                return {{}, std::string("save dialog failed: ") + e.what()};
            }
        });
        // An empty outcome is skipped by the test at the end; calling it would throw.
        if (!answer)
            return {};  // the window is gone
        // Tested before the path, which is empty after an error too and would pass for a cancel.
        if (!answer->error.empty())
            return exception_outcome(app, answer->error);
        if (answer->path.empty())
            return status_outcome(app, "Hủy lưu file");
        // The result may differ from the name chosen, so saving, opening and the status line all
        // use it.
        const std::string path = get_unique_path(answer->path);
        if (const std::string failure = document.save_as(path); !failure.empty())
            return exception_outcome(app, failure);
        open_document(path);
        return status_outcome(app, "Đã lưu: " + path);
    };
    if (const Outcome outcome = export_and_save())
        post_to_ui(outcome);
}

// A conversion that brought no text still enables the button but leaves converted_text empty, as a
// logout does; both end in the warning.
void App::copy_text() {
    if (converted_text.empty()) {
        dialogs_.warning_box(root, "Chưa có dữ liệu", "Bạn cần Snip trước khi copy.");
        return;
    }
    dialogs_.set_clipboard_text(converted_text);
    // Lets pending events run before the box blocks. Their handlers may change converted_text,
    // which isn't read again below.
    QApplication::processEvents();
    dialogs_.info_box(root, "Đã copy", "Text thô (Markdown) đã được copy vào clipboard.");
}

}  // namespace snip::app
