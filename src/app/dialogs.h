// Every message box the window shows goes through this seam: the real one calls Qt, tests
// record the calls and answer as scripted.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

#include "base/message_boxes.h"

class QMimeData;

namespace snip::app {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Modal; each returns when the user has closed the box. `text` may come from the service:
    // the box shows it as plain text, cut to a short length (shown_text).
    virtual void error_box(QWidget* parent, const std::string& title, const std::string& text) = 0;
    virtual void warning_box(QWidget* parent,
                             const std::string& title,
                             const std::string& text) = 0;
    virtual void info_box(QWidget* parent, const std::string& title, const std::string& text) = 0;
    // Yes or no; true for yes. No is the answer a stray Enter gives.
    virtual bool question_box(QWidget* parent,
                              const std::string& title,
                              const std::string& text) = 0;

    // One existing file, of the one type `type_name` (`patterns` like "*.png;*.pdf"); empty
    // when cancelled. Paths are UTF-8.
    virtual std::string open_file(QWidget* parent,
                                  const std::string& title,
                                  const std::string& type_name,
                                  const std::string& patterns) = 0;
    // Where to save: starts at `proposed` (folder and name), one file type, and
    // `default_suffix` added to a name typed without one; empty when cancelled.
    virtual std::string save_file(QWidget* parent,
                                  const std::string& proposed,
                                  const std::string& type_name,
                                  const std::string& pattern,
                                  const std::string& default_suffix) = 0;
    // Replaces the whole clipboard with `text`.
    virtual void set_clipboard_text(const std::string& text) = 0;
    // What the clipboard holds now, untrusted; valid until the clipboard changes or the event
    // loop runs. None when there is no clipboard.
    virtual const QMimeData* clipboard_contents() = 0;
};

class QtDialogs final : public Dialogs {
public:
    void error_box(QWidget* parent, const std::string& title, const std::string& text) override;
    void warning_box(QWidget* parent, const std::string& title, const std::string& text) override;
    void info_box(QWidget* parent, const std::string& title, const std::string& text) override;
    bool question_box(QWidget* parent, const std::string& title, const std::string& text) override;
    std::string open_file(QWidget* parent,
                          const std::string& title,
                          const std::string& type_name,
                          const std::string& patterns) override;
    std::string save_file(QWidget* parent,
                          const std::string& proposed,
                          const std::string& type_name,
                          const std::string& pattern,
                          const std::string& default_suffix) override;
    void set_clipboard_text(const std::string& text) override;
    const QMimeData* clipboard_contents() override;
};

// The boxes as a worker sees them: each call runs on the UI thread and the worker waits for it.
// After the window is gone a call returns at once without showing anything.
class WorkerBoxes final : public MessageBoxes {
public:
    WorkerBoxes(Dialogs& dialogs, QWidget* parent) : dialogs_(dialogs), parent_(parent) {}
    void error_box(const std::string& title, const std::string& text) override;
    void warning_box(const std::string& title, const std::string& text) override;
    void info_box(const std::string& title, const std::string& text) override;

private:
    // The window while it is shown; none while it is hidden (a quick snip), so that the box
    // shows on its own.
    QWidget* shown_parent() const;

    Dialogs& dialogs_;
    QPointer<QWidget> parent_;  // read on the UI thread only
};

}  // namespace snip::app
