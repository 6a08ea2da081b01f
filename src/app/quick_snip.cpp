// The quick snip: the window's snip flow started from outside the window (`snip_app --snip`, the
// shortcut, the tray), whose text goes straight to the clipboard with a notification, without
// the Word export.
#include <QPointer>

#include "app/app.h"
#include "base/build_config.h"
#include "local/plain_text.h"

namespace snip::app {
namespace {

constexpr int NOTIFIED_CHARACTERS = 80;

// The start of the text on one line, as a notification shows it.
QString beginning_of(const std::string& text) {
    const QString line = QString::fromStdString(text).simplified();
    if (line.size() <= NOTIFIED_CHARACTERS)
        return line;
    return line.left(NOTIFIED_CHARACTERS) + QStringLiteral("…");
}

}  // namespace

void App::snip_from_outside(Delivery deliver) {
    // The login at start runs behind the login panel: the snip follows it rather than asking
    // for one. One snip waits, as one overlay shows at a time.
    if (login_running()) {
        if (!waiting_snip_)
            waiting_snip_ = std::move(deliver);
        return;
    }
    if (login_panel_shown()) {
        bring_forward();
        status_lbl->setText(QStringLiteral("Vui lòng đăng nhập để chụp nhanh."));
        return;
    }
    // One overlay at a time; and none while a logout is under way, whose session is going.
    if (!logged_in_ || runs(Flow::Snip))
        return;
    _start_snip(std::move(deliver));
}

void App::quick_snip() {
    snip_from_outside([this](const std::string& text, const FlowRun& run,
                             const std::optional<std::string>&) { _after_quick_text(text, run); });
}

void App::bring_forward() {
    root->show();
    root->setWindowState(root->windowState() & ~Qt::WindowMinimized);
    root->raise();
    root->activateWindow();
}

void App::_after_quick_text(const std::string& text, const FlowRun& run) {
    // The window knows the text as after any snip: its copy button gives the Markdown again,
    // whatever the quick snip copied.
    converted_text = text;
    copy_btn->setEnabled(true);
    snip_btn->setEnabled(true);
    _refresh_quota();
    const std::string copied = quick_snip_copies_plain_text && quick_snip_copies_plain_text()
                                   ? local::plain_text_from_markdown(text)
                                   : text;
    dialogs_.set_clipboard_text(copied);

    const QString said = QStringLiteral("Đã copy vào clipboard: ") + beginning_of(copied);
    if (_is_latest(run))
        status_lbl->setText(QStringLiteral("Đã copy text vào clipboard ✅"));
    // Without a notification service the window's status line is where the user looks.
    notify(QString::fromUtf8(config::site_display_name), said,
           [line = QPointer<QLabel>(status_lbl), said] {
               if (line)
                   line->setText(said);
           });
}

}  // namespace snip::app
