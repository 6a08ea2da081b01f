// Records the boxes that a service call would show on a worker, and answers at once.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "base/message_boxes.h"

namespace snip::test {

// One box as a plain value. Kind, title and text must all match for two to be equal, so a test can
// compare whole lists of calls.
struct BoxCall {
    std::string kind;  // "error", "warning", "info" or "question"
    std::string title;
    std::string text;
    bool operator==(const BoxCall& other) const {
        return kind == other.kind && title == other.title && text == other.text;
    }
};

// GoogleTest prints values with this operator, so a failed comparison shows text such as: error
// box "Save": "Disk full".
inline std::ostream& operator<<(std::ostream& out, const BoxCall& call) {
    return out << call.kind << " box \"" << call.title << "\": \"" << call.text << "\"";
}

// Each override turns its box into a BoxCall and passes it to record, which appends it under the
// mutex, so the list keeps the order in which the calls got the lock.
class RecordingBoxes final : public MessageBoxes {
public:
    void error_box(const std::string& title, const std::string& text) override {
        record({"error", title, text});
    }
    void warning_box(const std::string& title, const std::string& text) override {
        record({"warning", title, text});
    }
    void info_box(const std::string& title, const std::string& text) override {
        record({"info", title, text});
    }
    // Returns a copy made under the lock, so a test can go through it while a worker adds more.
    std::vector<BoxCall> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    void record(BoxCall call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<BoxCall> calls_;
};

}  // namespace snip::test
