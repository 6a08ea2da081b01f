// Records every box the window would show, and answers at once.
#pragma once

#include <QMimeData>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "support/recording_boxes.h"

namespace snip::test {

class FakeDialogs final : public app::Dialogs {
public:
    void error_box(QWidget* parent, const std::string& title, const std::string& text) override {
        record({"error", title, text}, parent);
    }
    void warning_box(QWidget* parent, const std::string& title, const std::string& text) override {
        record({"warning", title, text}, parent);
    }
    void info_box(QWidget* parent, const std::string& title, const std::string& text) override {
        record({"info", title, text}, parent);
    }
    bool question_box(QWidget* parent, const std::string& title, const std::string& text) override {
        record({"question", title, text}, parent);
        return next_question_answer;
    }
    bool next_question_answer = false;

    std::string open_file(QWidget*,
                          const std::string& title,
                          const std::string& type_name,
                          const std::string& patterns) override {
        record({"open", title, type_name + " " + patterns}, nullptr);
        return next_open_file;
    }
    std::string save_file(QWidget*,
                          const std::string& proposed,
                          const std::string& type_name,
                          const std::string& pattern,
                          const std::string& default_suffix) override {
        record({"save", proposed, type_name + " " + pattern + " " + default_suffix}, nullptr);
        std::lock_guard<std::mutex> lock(mutex_);
        return save_answers_.empty() ? next_save_file : take_front(save_answers_);
    }
    void set_clipboard_text(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        clipboard_ = text;
    }
    // What the window reads from the clipboard: `clipboard_data`, none when unset.
    const QMimeData* clipboard_contents() override { return clipboard_data.get(); }
    std::unique_ptr<QMimeData> clipboard_data;
    std::string clipboard() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return clipboard_;
    }
    // Answers of the file dialogs; empty means cancelled. Successive save answers, then the
    // default one.
    std::string next_open_file;
    std::string next_save_file;
    void queue_save_answers(std::vector<std::string> answers) {
        std::lock_guard<std::mutex> lock(mutex_);
        save_answers_ = std::move(answers);
    }

    std::vector<BoxCall> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // The window each message box opened over (none: on its own), in order.
    std::vector<const QWidget*> box_parents() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return box_parents_;
    }
    // Runs while a box "is open", before it returns (on the UI thread).
    std::function<void(const BoxCall&)> while_open;

private:
    void record(BoxCall call, const QWidget* parent) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(call);
            box_parents_.push_back(parent);
        }
        if (while_open)
            while_open(call);
    }
    static std::string take_front(std::vector<std::string>& list) {
        std::string first = list.front();
        list.erase(list.begin());
        return first;
    }
    mutable std::mutex mutex_;
    std::vector<BoxCall> calls_;
    std::vector<const QWidget*> box_parents_;  // beside calls_; none for the file dialogs
    std::vector<std::string> save_answers_;
    std::string clipboard_;
};

}  // namespace snip::test
