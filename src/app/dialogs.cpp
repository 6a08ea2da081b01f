#include "app/dialogs.h"

#include <QMessageBox>

#include "app/ui_bridge.h"
#include "base/shown_text.h"

namespace snip::app {
namespace {

// Texts come from the service too: shown as they are (a tag stays a tag, a link is not one)
// and cut short, since a word-wrapped label lays out a long text for ages.
void show_box(QWidget* parent,
              QMessageBox::Icon icon,
              const std::string& title,
              const std::string& text) {
    QMessageBox box(icon, QString::fromStdString(title), QString(), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(shown_text(text)));
    box.exec();
}

}  // namespace

void QtDialogs::error_box(QWidget* parent, const std::string& title, const std::string& text) {
    show_box(parent, QMessageBox::Critical, title, text);
}

void QtDialogs::warning_box(QWidget* parent, const std::string& title, const std::string& text) {
    show_box(parent, QMessageBox::Warning, title, text);
}

void QtDialogs::info_box(QWidget* parent, const std::string& title, const std::string& text) {
    show_box(parent, QMessageBox::Information, title, text);
}

void WorkerBoxes::error_box(const std::string& title, const std::string& text) {
    run_on_ui_and_wait([this, title, text] { dialogs_.error_box(parent_.data(), title, text); });
}

void WorkerBoxes::warning_box(const std::string& title, const std::string& text) {
    run_on_ui_and_wait([this, title, text] { dialogs_.warning_box(parent_.data(), title, text); });
}

void WorkerBoxes::info_box(const std::string& title, const std::string& text) {
    run_on_ui_and_wait([this, title, text] { dialogs_.info_box(parent_.data(), title, text); });
}

}  // namespace snip::app
