// A sandbox on a free loopback port with a fresh state folder, and the client's session pointed
// at it (trusting the sandbox's own CA); a second device is a session of its own. OCR is either
// Tesseract or a scripted stand-in that answers at once and can be held while a test looks.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/message_boxes.h"
#include "sandbox.h"
#include "service/conversion.h"
#include "service/http_session.h"
#include "state_folder.h"

namespace sandbox::test {

struct BoxCall {
    std::string title;
    std::string text;
};

// The client's message boxes, recorded; each "closes" at once.
class RecordingBoxes final : public snip::MessageBoxes {
public:
    void error_box(const std::string& title, const std::string& text) override {
        record(title, text);
    }
    void warning_box(const std::string& title, const std::string& text) override {
        record(title, text);
    }
    void info_box(const std::string& title, const std::string& text) override {
        record(title, text);
    }
    std::vector<BoxCall> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::string titles() const;

private:
    void record(const std::string& title, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({title, text});
    }
    mutable std::mutex mutex_;
    std::vector<BoxCall> calls_;
};

// Recognizers that answer "# Kết quả" and the number of pages at once, fail on JPEG files, and
// wait while held.
class ScriptedOcr {
public:
    RecognizerFactory factory();
    void hold();
    void release();
    // Blocks until that many recognitions have begun.
    void wait_until_started(int count);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        int started = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class SandboxTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Before start(): an account beside the demo one.
    void add_account(const std::string& username, const std::string& password, long long pages);
    // Starts the sandbox (port, state folder and quiet log are set here) and a fresh client
    // session pointed at it.
    void start(SandboxOptions options = {});
    void start_with_scripted_ocr(SandboxOptions options = {});

    Sandbox& sandbox() { return *sandbox_; }
    std::string url(const std::string& path) const { return sandbox_->base_url() + path; }
    std::string state_folder() const { return state_.file("state"); }
    snip::service::SessionOptions device_options() const;
    // A file in the test's private folder.
    std::string write_temp(const std::string& name, const std::string& bytes);

    ScriptedOcr ocr_;

private:
    PrivateTempFolder state_{"/tmp"};
    PrivateTempFolder files_{"/tmp"};
    std::unique_ptr<Sandbox> sandbox_;
};

// Polls at once and often: the sandbox answers in milliseconds when OCR is scripted.
inline const snip::service::PollSettings FAST_POLLS{std::chrono::milliseconds(20), 3000};

// The client's whole conversion of one file: upload, conversion start, polls. The text, or
// nothing when a box said why not; `session_id` gets the upload's identifier.
std::optional<std::string> convert_with_client(const std::string& path,
                                               RecordingBoxes& boxes,
                                               std::string* session_id = nullptr,
                                               snip::service::PollSettings poll = FAST_POLLS);

// One request on a device's own session, its reply's body decoded as a JSON object (an empty
// object when the body is none).
struct RawReply {
    long status = 0;
    bool json_object = false;
    nlohmann::json body = nlohmann::json::object();
    std::string content_type;
    std::string error;  // no reply at all
};
RawReply send(snip::service::HttpSession& device, snip::service::HttpRequest request);
RawReply post_json(snip::service::HttpSession& device,
                   const std::string& url,
                   const nlohmann::json& body);
RawReply get(snip::service::HttpSession& device, const std::string& url);
// Polls a task's result until it is no longer pending (at most about a minute).
RawReply poll_until_done(snip::service::HttpSession& device, const std::string& task_url);

}  // namespace sandbox::test
