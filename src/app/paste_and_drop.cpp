// Two more ways into the file flow: Ctrl+V (and the tray's item) with what the clipboard holds,
// and files dropped on the window. Each ends in the flow's own entry points, as if the file had
// been chosen with its button; what can't go there is said on the status line.
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QShortcut>

#include "app/app.h"
#include "app/handed_over.h"

namespace snip::app {
namespace {

const char* const PASTED_SOURCE = "clipboard";

void upload_handed_over(App& app, const HandedOver& handed, const QString& nothing) {
    switch (handed.kind) {
        case HandedOver::Kind::Nothing:
            app.status_lbl->setText(nothing);
            return;
        case HandedOver::Kind::Refused:
            app.status_lbl->setText(handed.reason);
            return;
        case HandedOver::Kind::Picture:
            app.upload_picture(handed.picture, PASTED_SOURCE);
            return;
        case HandedOver::Kind::File: {
            const QString note =
                handed.file_count > 1
                    ? QStringLiteral("Chỉ lấy file đầu tiên: %1.")
                          .arg(QFileInfo(QString::fromStdString(handed.path)).fileName())
                    : QString();
            app.upload_chosen_file(handed.path, note);
            return;
        }
    }
}

// Local files may be dropped anywhere on the window. They are only ever copied: a file manager
// that proposes a move would otherwise delete what it dragged.
class DropTarget final : public QObject {
public:
    DropTarget(App& app, QObject* parent) : QObject(parent), app_(app) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (takes(*drag))
                    drag->accept();
                else
                    drag->ignore();
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                if (!takes(*drop)) {
                    drop->ignore();
                    return true;
                }
                drop->accept();
                app_.upload_dropped(*drop->mimeData());
                return true;
            }
            default:
                return false;
        }
    }

private:
    static bool takes(QDropEvent& event) {
        if (!event.mimeData() || !event.mimeData()->hasUrls() ||
            !(event.possibleActions() & Qt::CopyAction))
            return false;
        event.setDropAction(Qt::CopyAction);
        return true;
    }

    App& app_;
};

}  // namespace

QString App::file_flow_refusal() const {
    if (!logged_in_)
        return QStringLiteral("Vui lòng đăng nhập trước khi upload.");
    if (runs(Flow::File) || !upload_btn->isEnabled())
        return QStringLiteral("Đang upload, vui lòng chờ xong rồi thử lại.");
    return {};
}

void App::upload_from_clipboard() {
    // Refused before the clipboard is read: its owner may take a while to answer.
    const QString refusal = file_flow_refusal();
    if (!refusal.isEmpty()) {
        status_lbl->setText(refusal);
        return;
    }
    const QMimeData* data = dialogs_.clipboard_contents();
    upload_handed_over(*this, data ? read_handed_over(*data) : HandedOver{},
                       QStringLiteral("Clipboard không có ảnh"));
}

void App::paste_from_outside() {
    bring_forward();
    upload_from_clipboard();
}

void App::upload_dropped(const QMimeData& dropped) {
    const QString refusal = file_flow_refusal();
    if (!refusal.isEmpty()) {
        status_lbl->setText(refusal);
        return;
    }
    upload_handed_over(*this, read_handed_over(dropped, false),
                       QStringLiteral("Chỉ nhận file ảnh hoặc PDF"));
}

void App::_take_pastes_and_drops() {
    // The entries keep Ctrl+V for their own text: they take the key before a window shortcut.
    auto* paste = new QShortcut(QKeySequence::Paste, root);
    QObject::connect(paste, &QShortcut::activated, [this] { upload_from_clipboard(); });
    root->setAcceptDrops(true);
    root->installEventFilter(new DropTarget(*this, root));
}

}  // namespace snip::app
