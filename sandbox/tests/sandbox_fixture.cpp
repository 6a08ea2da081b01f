/*
 * Runs a real sandbox inside the test process and talks to it in two ways: through the client's
 * own upload and conversion, and through single HTTP requests whose replies become a RawReply. A
 * test adds accounts first, then calls start() or start_with_scripted_ocr(), and then uses the
 * helpers that need a running sandbox or the client's session. Scripted recognizers share one
 * mutex-guarded state with the fixture, through which a test pauses them and sees how many have
 * begun. TearDown() undoes it in order: recognitions are let go, the session ends, then the
 * sandbox.
 */
#include "sandbox_fixture.h"

#include <thread>

#include "accounts.h"
#include "service/session.h"
#include "service/upload.h"

namespace sandbox::test {
namespace {

class ScriptedRecognizer final : public Recognizer {
public:
    using Wait = std::function<void(const std::atomic<bool>&)>;
    explicit ScriptedRecognizer(Wait wait) : wait_(std::move(wait)) {}

    Result<std::string> recognise(const std::vector<StoredFile>& files,
                                  const std::atomic<bool>& stop) override {
        // Waits before looking at the files, so a held recognition blocks even when it is going to
        // fail on a JPEG.
        wait_(stop);
        int pages = 0;
        for (const StoredFile& file : files) {
            if (file.kind == FileKind::Jpeg)
                return Failure{"ảnh JPEG không đọc được"};
            // Pages are added over the files: one of 1 page and one of 3 give "4 trang".
            pages += file.pages;
        }
        return "# Kết quả\n\n" + std::to_string(pages) + " trang";
    }

private:
    Wait wait_;
};

}  // namespace

std::string RecordingBoxes::titles() const {
    std::string titles;
    // calls() hands back a copy made under its lock, so boxes may still be recorded while this
    // runs. Two calls come out as "[A: x][B: y]", none as an empty string.
    for (const BoxCall& call : calls())
        titles += "[" + call.title + ": " + call.text + "]";
    return titles;
}

RecognizerFactory ScriptedOcr::factory() {
    // The recognizers get their own share of the state, so it stays alive for as long as one of
    // them does, even after the ScriptedOcr is gone.
    std::shared_ptr<State> state = state_;
    return [state]() -> Result<std::unique_ptr<Recognizer>> {
        return std::unique_ptr<Recognizer>(
            new ScriptedRecognizer([state](const std::atomic<bool>& stop) {
                // started goes up before the wait, so wait_until_started() returns while the
                // recognition is still held. The wait wakes every 10 ms to read stop again,
                // because nothing here notifies the condition when that flag changes.
                std::unique_lock<std::mutex> lock(state->mutex);
                ++state->started;
                state->changed.notify_all();
                // The pool's stop ends a held recognition too.
                while (state->held && !stop)
                    state->changed.wait_for(lock, std::chrono::milliseconds(10));
            }));
    };
}

void ScriptedOcr::hold() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->held = true;
}

void ScriptedOcr::release() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->held = false;
    }
    // Wakes every waiter, as held recognitions and wait_until_started() share one condition. The
    // lock is already dropped, so they need not wait for this thread to give it up.
    state_->changed.notify_all();
}

// The count runs over the whole life of this ScriptedOcr and is never reset, so a second hold in
// one test needs the sum of both rounds. There is no time limit.
void ScriptedOcr::wait_until_started(int count) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->started >= count; });
}

void SandboxTest::TearDown() {
    // Comes first, so that no recognition is still held when the sandbox is stopped. Without
    // scripted OCR it changes nothing that matters.
    ocr_.release();
    snip::service::destroy_session();
    if (sandbox_)
        sandbox_->stop();
    sandbox_.reset();
}

void SandboxTest::add_account(const std::string& username,
                              const std::string& password,
                              long long pages) {
    // Writes straight into the accounts file that the sandbox will use, so the folder has to be
    // made here, before start(). The opened Accounts is gone again when this returns.
    ASSERT_TRUE(make_private_folder(state_folder()).ok());
    auto accounts = Accounts::open(state_folder() + "/accounts.json");
    ASSERT_TRUE(accounts.ok()) << accounts.error();
    ASSERT_TRUE(accounts.value()->add(username, password, pages, 1000).ok());
}

void SandboxTest::start(SandboxOptions options) {
    options.state_folder = state_folder();
    options.host = "127.0.0.1";
    // Port 0 lets the system pick a free one, so the address is taken from base_url() once the
    // sandbox has started.
    options.port = 0;
    options.log_requests = false;
    if (options.ocr_workers <= 0)
        options.ocr_workers = 1;
    auto created = Sandbox::create(std::move(options));
    // A failed ASSERT leaves just this function, with sandbox_ still null; the test in TearDown()
    // covers that.
    ASSERT_TRUE(created.ok()) << created.error();
    sandbox_ = std::move(created).value();
    sandbox_->start();
    snip::service::create_session(sandbox_->base_url(), device_options());
}

void SandboxTest::start_with_scripted_ocr(SandboxOptions options) {
    options.recognizers = ocr_.factory();
    start(std::move(options));
}

snip::service::SessionOptions SandboxTest::device_options() const {
    snip::service::SessionOptions options;
    options.extra_ca_file = sandbox_->tls().ca_cert;
    return options;
}

std::string SandboxTest::write_temp(const std::string& name, const std::string& bytes) {
    const std::string path = files_.file(name);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and so needs a void
    // function.
    EXPECT_TRUE(write_private_file(path, bytes).ok());
    return path;
}

std::optional<std::string> convert_with_client(const std::string& path,
                                               RecordingBoxes& boxes,
                                               std::string* session_id,
                                               snip::service::PollSettings poll) {
    std::string uploaded;
    const auto outcome = snip::service::upload_file(
        path, [&](const std::string& id) { uploaded = id; }, boxes);
    if (outcome.kind != snip::service::UploadOutcome::Kind::Uploaded)
        return std::nullopt;
    // Set before the conversion starts, so the caller has the identifier even if converting fails.
    // After a failed upload it is left untouched.
    if (session_id)
        *session_id = uploaded;
    std::optional<std::string> text;
    // A conversion reported without text becomes an empty string, which keeps it apart from the
    // nullopt of a failure.
    const bool converted = snip::service::convert_file(
        uploaded, [&](const std::optional<std::string>& t) { text = t ? *t : std::string(); },
        boxes, poll);
    return converted ? text : std::nullopt;
}

RawReply send(snip::service::HttpSession& device, snip::service::HttpRequest request) {
    const snip::service::HttpResult result = device.perform(std::move(request));
    RawReply reply;
    if (!result.ok()) {
        reply.error = result.error;
        return reply;
    }
    reply.status = result.response->status;
    reply.content_type = result.response->header("Content-Type");
    // Parsing without exceptions: malformed JSON gives a discarded value, which is no object.
    // Then, as for an array such as [1], body stays {} and callers can use value() on it.
    nlohmann::json body = nlohmann::json::parse(result.response->body, nullptr, false);
    reply.json_object = body.is_object();
    if (reply.json_object)
        reply.body = std::move(body);
    return reply;
}

RawReply post_json(snip::service::HttpSession& device,
                   const std::string& url,
                   const nlohmann::json& body) {
    snip::service::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body.dump();
    return send(device, std::move(request));
}

RawReply get(snip::service::HttpSession& device, const std::string& url) {
    snip::service::HttpRequest request;
    request.url = url;
    return send(device, std::move(request));
}

RawReply poll_until_done(snip::service::HttpSession& device, const std::string& task_url) {
    RawReply reply;
    for (int poll = 0; poll < 6000; ++poll) {
        reply = get(device, task_url);
        // A request without a reply has an empty body, so its status reads "" and polling ends at
        // once. After 6000 polls the last reply is returned, still pending.
        if (reply.body.value("status", "") != "pending")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return reply;
}

}  // namespace sandbox::test
