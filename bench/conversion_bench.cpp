// One conversion of a 1920x1080 screenshot against the in-process HTTPS test service on
// loopback, the service answering at once: the client's own time from upload_file to the text,
// split into preparation, upload and polling; then the TLS connections that a conversion of
// 300 polls opens. Prints a Markdown table. Run by hand through bench/run_conversion.sh.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "local/pictures.h"
#include "service/conversion.h"
#include "service/session.h"
#include "service/upload.h"
#include "support/test_service.h"
#include "test_pictures.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using snip::test::ScriptedReply;

namespace {

struct SilentBoxes final : snip::MessageBoxes {
    void error_box(const std::string& title, const std::string& text) override {
        std::fprintf(stderr, "error box %s: %s\n", title.c_str(), text.c_str());
    }
    void warning_box(const std::string&, const std::string&) override {}
    void info_box(const std::string&, const std::string&) override {}
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 9;
    snip::local::init_pictures(argv[0]);
    const fs::path work = fs::temp_directory_path() / "snip_conversion_bench";
    fs::create_directories(work);
    setenv("HOME", work.c_str(), 1);  // the cache file goes there, not into the real home

    snip::test::TestService service;
    snip::service::SessionOptions options;
    options.extra_ca_file = service.ca_file();
    snip::service::create_session(service.base_url(), options);
    service.reply("GET", "/users/api/check_session/", ScriptedReply::json(R"({"status":"ok"})"));
    service.reply("POST", "/dokrav2/upload/",
                  ScriptedReply::json(R"({"status":"success","session_id":"s"})"));
    service.reply("POST", "/dokrav2/convert/",
                  ScriptedReply::json(R"({"status":"pending","task_id":"t"})"));
    service.reply("GET", "/dokrav2/result/t/",
                  ScriptedReply::json(R"({"status":"success","text":"# Văn bản"})"));

    SilentBoxes boxes;
    std::vector<double> prepare, upload, poll;
    for (int run = 0; run <= runs; ++run) {  // run 0 warms up and is not counted
        const fs::path shot = work / ("shot" + std::to_string(run) + ".png");
        snip::test::save_picture(shot, {1920, 1080, 3});
        fs::remove(work / ".mirelo_ocr_cache.json");

        // The preparation as upload_file makes it; upload_file then finds the file prepared
        // (no downscale) and its own time is the session check, the checks and the POST.
        const auto p0 = Clock::now();
        snip::local::resize_image(shot.string());
        snip::local::estimate_tokens(shot.string());
        (void)snip::local::hash_image(shot.string());
        const auto p1 = Clock::now();

        const auto u0 = Clock::now();
        std::string session_id;
        snip::service::upload_file(
            shot.string(), [&](const std::string& id) { session_id = id; }, boxes);
        const auto u1 = Clock::now();
        std::string text;
        snip::service::convert_file(
            session_id, [&](const std::optional<std::string>& t) { text = t.value_or(""); }, boxes);
        const auto c1 = Clock::now();
        if (text.empty())
            return 1;
        if (run > 0) {
            prepare.push_back(ms(p1 - p0));
            upload.push_back(ms(u1 - u0));
            poll.push_back(ms(c1 - u1));
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };

    // 299 polls answered "pending" and the 300th with the text, polled without waiting.
    service.reset();
    std::vector<ScriptedReply> answers(299, ScriptedReply::json(R"({"status":"pending"})"));
    answers.push_back(ScriptedReply::json(R"({"status":"success","text":"x"})"));
    service.reply("POST", "/dokrav2/convert/",
                  ScriptedReply::json(R"({"status":"pending","task_id":"t"})"));
    service.reply_sequence("GET", "/dokrav2/result/t/", answers);
    snip::service::create_session(service.base_url(), options);  // starts without connections
    snip::service::convert_file("s", [](const std::optional<std::string>&) {}, boxes,
                                {std::chrono::milliseconds(0), 300});
    const size_t polls = service.requests_to("/dokrav2/result/t/").size();
    const size_t connections = service.connection_count();
    snip::service::destroy_session();

    std::printf("| step | median of %d runs |\n|---|---|\n", runs);
    std::printf("| preparation (downscale 1920x1080 to 1500, estimate, MD5) | %.1f ms |\n",
                median(prepare));
    std::printf("| upload_file on the prepared file (session check, MD5, POST) | %.1f ms |\n",
                median(upload));
    std::printf("| conversion (start + one poll) | %.1f ms |\n", median(poll));
    std::printf("\nconversion of %zu polls: %zu TLS connection(s)\n", polls, connections);
    fs::remove_all(work);
    return 0;
}
