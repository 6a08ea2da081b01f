// Records every box the window would show, and answers at once.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "support/recording_boxes.h"

namespace snip::test {

class FakeDialogs final : public app::Dialogs {
public:
    void error_box(QWidget*, const std::string& title, const std::string& text) override {
        record({"error", title, text});
    }
    void warning_box(QWidget*, const std::string& title, const std::string& text) override {
        record({"warning", title, text});
    }
    void info_box(QWidget*, const std::string& title, const std::string& text) override {
        record({"info", title, text});
    }

    std::vector<BoxCall> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Runs while a box "is open", before it returns (on the UI thread).
    std::function<void(const BoxCall&)> while_open;

private:
    void record(BoxCall call) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(call);
        }
        if (while_open)
            while_open(call);
    }
    mutable std::mutex mutex_;
    std::vector<BoxCall> calls_;
};

}  // namespace snip::test
