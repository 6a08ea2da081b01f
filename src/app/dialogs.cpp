#include "app/dialogs.h"

#include <QMessageBox>

#include "app/ui_bridge.h"

namespace snip::app {
namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

void QtDialogs::error_box(QWidget* parent, const std::string& title, const std::string& text) {
    QMessageBox::critical(parent, q(title), q(text));
}

void QtDialogs::warning_box(QWidget* parent, const std::string& title, const std::string& text) {
    QMessageBox::warning(parent, q(title), q(text));
}

void QtDialogs::info_box(QWidget* parent, const std::string& title, const std::string& text) {
    QMessageBox::information(parent, q(title), q(text));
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
