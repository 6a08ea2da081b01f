/*
 * Shows message boxes and file dialogs through Qt, and lets a worker open the same boxes. The
 * three notices of QtDialogs share show_box; the question builds its own box, since it needs two
 * buttons and a default. WorkerBoxes draws nothing itself: it hands a call on its Dialogs to
 * run_on_ui_and_wait. Strings are turned into QString here, and chosen paths back into
 * std::string.
 */
#include "app/dialogs.h"

#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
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
    // The box starts with an empty text, which is set only after the format: under Qt's default
    // format a text that looks like HTML would be taken as rich text.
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

bool QtDialogs::question_box(QWidget* parent, const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::Question, QString::fromStdString(title), QString(),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(shown_text(text)));
    box.setDefaultButton(QMessageBox::No);
    // Escape and the window's close button count as No too: it is the one button with the No role,
    // which QMessageBox takes as its escape button.
    return box.exec() == QMessageBox::Yes;
}

namespace {

// "Name (*.a *.b)" from a name and "*.a;*.b".
QString filter(const std::string& type_name, const std::string& patterns) {
    QString list = QString::fromStdString(patterns);
    list.replace(QLatin1Char(';'), QLatin1Char(' '));
    return QString::fromStdString(type_name) + QStringLiteral(" (") + list + QLatin1Char(')');
}

}  // namespace

std::string QtDialogs::open_file(QWidget* parent,
                                 const std::string& title,
                                 const std::string& type_name,
                                 const std::string& patterns) {
    // The empty folder leaves the starting place to Qt. A cancel gives a null QString, which
    // becomes the empty string.
    return QFileDialog::getOpenFileName(parent, QString::fromStdString(title), QString(),
                                        filter(type_name, patterns))
        .toStdString();
}

std::string QtDialogs::save_file(QWidget* parent,
                                 const std::string& proposed,
                                 const std::string& type_name,
                                 const std::string& pattern,
                                 const std::string& default_suffix) {
    // Split into folder and name: "/home/u/a.docx" opens the dialog in "/home/u" with "a.docx"
    // filled in. A bare name is taken relative to the working directory.
    const QFileInfo start(QString::fromStdString(proposed));
    QFileDialog dialog(parent, QString(), start.absolutePath(), filter(type_name, pattern));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QString::fromStdString(default_suffix));
    // The document is never written over an existing file (it goes beside it under a free
    // numbered name), so asking whether to replace one would only mislead.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.selectFile(start.fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst().toStdString();
}

const QMimeData* QtDialogs::clipboard_contents() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData() : nullptr;
}

void QtDialogs::set_clipboard_text(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
}

// The QPointer turns null when the widget is destroyed, so the first test covers a window that is
// gone and the second a hidden one. The calls below ask inside their lambda, so the answer is read
// on the UI thread as the box opens, not when the worker made the call.
QWidget* WorkerBoxes::shown_parent() const {
    return parent_ && parent_->isVisible() ? parent_.data() : nullptr;
}

void WorkerBoxes::error_box(const std::string& title, const std::string& text) {
    run_on_ui_and_wait([this, title, text] { dialogs_.error_box(shown_parent(), title, text); });
}

void WorkerBoxes::warning_box(const std::string& title, const std::string& text) {
    run_on_ui_and_wait([this, title, text] { dialogs_.warning_box(shown_parent(), title, text); });
}

void WorkerBoxes::info_box(const std::string& title, const std::string& text) {
    run_on_ui_and_wait([this, title, text] { dialogs_.info_box(shown_parent(), title, text); });
}

}  // namespace snip::app
