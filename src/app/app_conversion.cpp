// After the upload: the conversion on a worker of its own, the text in the window, the quota
// line, and the Word export. Also how a flow ends when the upload or the conversion fails, or
// when the cache already knew the text.

#include "app/app.h"
#include "app/ui_bridge.h"
#include "app/worker.h"
#include "base/shown_text.h"
#include "service/account.h"
#include "service/conversion.h"

namespace snip::app {
namespace {

const char* const CACHED_STATUS = "Đã lấy text từ bộ nhớ đệm ✅ (không tạo file Word)";

}  // namespace

void App::_show_error(const std::string& title, const std::string& text) {
    dialogs_.error_box(_box_parent(), title, text);
}

QWidget* App::_box_parent() const {
    return root->isVisible() ? root : nullptr;
}

QPushButton* App::_flow_button(Flow flow) const {
    return flow == Flow::Snip ? snip_btn : upload_btn;
}

App::FlowRun App::_begin_flow(Flow flow, Delivery deliver) {
    return {flow, ++flow_serials_[static_cast<int>(flow)], std::move(deliver)};
}

bool App::_is_latest(FlowRun run) const {
    return flow_serials_[static_cast<int>(run.kind)] == run.serial;
}

void App::_end_run(const FlowRun& run) {
    if (_is_latest(run))
        running_[static_cast<int>(run.kind)] = false;
}

void App::_refresh_quota() {
    // Refreshes can overlap (two flows ending close together): the last one asked for is the
    // one the line keeps, whatever order the answers come in.
    const unsigned request = ++quota_requests_;
    start_worker(
        [app = this, request] {
            const std::string text = shown_text(service::get_quota_info());
            post_to_ui([app, request, text] {
                if (request == app->quota_requests_)
                    app->quota_lbl->setText(QString::fromStdString(text));
            });
        },
        [](const std::string&) {});
}

void App::_post_upload_outcome(App* app, const service::UploadOutcome& outcome, FlowRun run) {
    switch (outcome.kind) {
        case service::UploadOutcome::Kind::Uploaded:
            break;  // the callback has posted the next step
        case service::UploadOutcome::Kind::CachedText:
            post_to_ui([app, text = outcome.value, run] { app->_after_cached_text(text, run); });
            break;
        case service::UploadOutcome::Kind::Failed:
            // The upload's own box has been closed: the flow can be started again.
            post_to_ui([app, run] {
                app->_end_run(run);
                if (!app->_is_latest(run))
                    return;
                app->_flow_button(run.kind)->setEnabled(true);
                app->status_lbl->setText(QStringLiteral("Upload thất bại"));
            });
            break;
    }
}

// The file's upload is done: its button is back while the conversion goes on.
void App::_after_upload_done(const std::string& session_id, FlowRun run) {
    _refresh_quota();
    _end_run(run);
    upload_btn->setEnabled(true);
    _after_upload(session_id, run);
}

void App::_after_upload(const std::string& session_id, FlowRun run) {
    status_lbl->setText(QStringLiteral("Đang yêu cầu convert..."));
    // `description` is empty when the conversion has shown its own box.
    const auto failed = [app = this, run](const std::string& description) {
        post_to_ui([app, run, description] {
            if (!description.empty())
                app->_show_error("Error converting", description);
            app->_end_run(run);
            if (!app->_is_latest(run))
                return;
            app->_flow_button(run.kind)->setEnabled(true);
            app->status_lbl->setText(QStringLiteral("Convert thất bại"));
        });
    };
    start_worker(
        [app = this, boxes = worker_boxes_, session_id, poll = poll, failed, run] {
            const bool converted = service::convert_file(
                session_id,
                [app, session_id, run](const std::optional<std::string>& text) {
                    post_to_ui([app, session_id, text, run] {
                        app->_after_convert(session_id, text, run);
                    });
                },
                *boxes, poll);
            if (!converted)
                failed({});
        },
        failed);
}

void App::_after_convert(const std::string& session_id,
                         const std::optional<std::string>& text,
                         FlowRun run) {
    _after_text(text.value_or(std::string()), run, session_id);
}

void App::_after_text(const std::string& text,
                      const FlowRun& run,
                      const std::optional<std::string>& session_id) {
    _remember(text, run, session_id);
    _end_run(run);
    run.deliver(text, run, session_id);
}

void App::_show_text_in_window(const std::string& text,
                               const FlowRun& run,
                               const std::optional<std::string>& session_id) {
    converted_text = text;
    copy_btn->setEnabled(true);
    if (!session_id) {
        // From the cache: no upload exists on the service, so there is nothing to export.
        if (!_is_latest(run))
            return;
        status_lbl->setText(QString::fromUtf8(CACHED_STATUS));
        _flow_button(run.kind)->setEnabled(true);
        return;
    }
    status_lbl->setText(QStringLiteral("Đã nhận text từ server ✅"));
    snip_btn->setEnabled(true);
    _refresh_quota();
    export_word(*session_id);
}

void App::export_word(const std::string& session_id) {
    start_worker([app = this, session_id] { _export_word(app, session_id); },
                 [app = this](const std::string& failure) {
                     post_to_ui([app, failure] {
                         app->status_lbl->setText(QStringLiteral("Export exception"));
                         app->_show_error("Error", failure);
                     });
                 });
}

// The cache knew every picture: the text is the result, as if a conversion had just delivered
// it, but without an upload on the service.
void App::_after_cached_text(const std::string& text, FlowRun run) {
    _after_text(text, run, std::nullopt);
}

}  // namespace snip::app
