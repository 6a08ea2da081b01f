// Time to text, measured as a user lives it: starts a sandbox with real OCR in a temporary state
// folder, logs in with the client's own session and converts each file as the client does
// (picture preparation, upload, conversion start, polls), printing the time from the upload to
// the text. Meanwhile a second device logs in and polls in a loop; the slowest of its answers
// shows whether the service stays responsive while OCR runs.
//   sandbox_time_to_text FILE...      (samples: make_samples.py)
#include <curl/curl.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "accounts.h"
#include "base/message_boxes.h"
#include "documents.h"
#include "local/pictures.h"
#include "ocr.h"
#include "sandbox.h"
#include "service/account.h"
#include "service/conversion.h"
#include "service/session.h"
#include "service/upload.h"
#include "state_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const PROBE_USER = "0900000002";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class PrintedBoxes final : public snip::MessageBoxes {
public:
    void error_box(const std::string& t, const std::string& x) override { print(t, x); }
    void warning_box(const std::string& t, const std::string& x) override { print(t, x); }
    void info_box(const std::string& t, const std::string& x) override { print(t, x); }

private:
    static void print(const std::string& title, const std::string& text) {
        std::fprintf(stderr, "box \"%s\": %s\n", title.c_str(), text.c_str());
    }
};

// A second device that logs in and polls an unknown task while a conversion runs.
class Prober {
public:
    Prober(const std::string& base_url, const std::string& ca) : base_(base_url) {
        snip::service::SessionOptions options;
        options.extra_ca_file = ca;
        device_ = std::make_unique<snip::service::HttpSession>(options);
        thread_ = std::thread([this] { run(); });
    }
    ~Prober() {
        stop_ = true;
        thread_.join();
    }
    void report() {
        for (auto* list : {&logins_, &polls_}) {
            std::sort(list->begin(), list->end());
            if (list->empty())
                continue;
            std::printf("  %s during OCR: %zu, median %.0f ms, slowest %.0f ms\n",
                        list == &logins_ ? "logins" : "polls", list->size(),
                        (*list)[list->size() / 2], list->back());
        }
    }

private:
    // A poll every tenth of a second and a login every second: a login costs a PBKDF2 hash, so
    // more of them would take the cores from the OCR that is measured.
    void run() {
        for (int round = 0; !stop_; ++round) {
            if (round % 10 == 0) {
                snip::service::HttpRequest login;
                login.method = "POST";
                login.url = base_ + "/users/api/login/";
                login.headers = {{"Content-Type", "application/json"}};
                login.body =
                    std::string(R"({"username":")") + PROBE_USER + R"(","password":"probe"})";
                const auto start = Clock::now();
                if (device_->perform(login).ok())
                    logins_.push_back(ms_since(start));
            }
            snip::service::HttpRequest poll;
            poll.url = base_ + "/dokrav2/result/00000000000000000000000000000000/";
            const auto start = Clock::now();
            if (device_->perform(poll).ok())
                polls_.push_back(ms_since(start));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::string base_;
    std::unique_ptr<snip::service::HttpSession> device_;
    std::vector<double> logins_, polls_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    if (const int rendered = sandbox::render_pdf_page_if_asked(argc, argv); rendered >= 0)
        return rendered;
    sandbox::restart_with_one_openmp_thread(argv);
    char pattern[] = "/tmp/sandbox_time_to_text_XXXXXX";
    const std::string home = mkdtemp(pattern);
    setenv("HOME", home.c_str(), 1);  // the client's result cache stays out of the real home
    curl_global_init(CURL_GLOBAL_DEFAULT);
    snip::local::init_pictures(argv[0]);

    const std::string state = home + "/state";
    int status = 0;
    {
        (void)sandbox::make_private_folder(state);
        auto accounts = sandbox::Accounts::open(state + "/accounts.json");
        // The prober's password is hashed as every account's is, so its logins cost what a
        // user's does.
        if (!accounts.ok() || !accounts.value()->add(PROBE_USER, "probe", 1000).ok())
            return 1;
    }
    sandbox::SandboxOptions options;
    options.state_folder = state;
    options.port = 0;
    options.log_requests = false;
    auto sandbox = sandbox::Sandbox::create(options);
    if (!sandbox.ok()) {
        std::fprintf(stderr, "%s\n", sandbox.error().c_str());
        return 1;
    }
    sandbox.value()->start();
    snip::service::SessionOptions client;
    client.extra_ca_file = sandbox.value()->tls().ca_cert;
    snip::service::create_session(sandbox.value()->base_url(), client);
    PrintedBoxes boxes;
    if (!snip::service::login(sandbox::DEMO_USERNAME, sandbox::DEMO_PASSWORD, boxes))
        return 1;

    for (int i = 1; i < argc; ++i) {
        // upload_file prepares the file in place, so it gets a copy under the same name.
        const std::string copy = home + "/" + std::filesystem::path(argv[i]).filename().string();
        std::filesystem::copy_file(argv[i], copy,
                                   std::filesystem::copy_options::overwrite_existing);
        Prober prober(sandbox.value()->base_url(), sandbox.value()->tls().ca_cert);
        const auto start = Clock::now();
        std::string session_id;
        snip::service::upload_file(
            copy, [&](const std::string& id) { session_id = id; }, boxes);
        const double uploaded = ms_since(start);
        std::string text;
        const bool converted = snip::service::convert_file(
            session_id, [&](const std::optional<std::string>& t) { text = t.value_or(""); }, boxes,
            {std::chrono::milliseconds(50), 100000});
        const double done = ms_since(start);
        std::printf("%s: %s, uploaded after %.0f ms, text after %.0f ms (%zu bytes of Markdown)\n",
                    argv[i], converted ? "converted" : "FAILED", uploaded, done, text.size());
        prober.report();
        status |= converted ? 0 : 1;
    }
    snip::service::destroy_session();
    sandbox.value()->stop();
    sandbox::remove_tree(home);
    return status;
}
