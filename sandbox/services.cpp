/*
 * Builds the objects behind the sandbox's answers in the order of their needs: state folder,
 * stores, exporter, OCR workers, then the routes over them all. A step that fails returns its
 * Failure, and the half-built object is then destroyed through the same stop() as a complete one.
 * The OCR workers report back through conversion_ended(), which settles the account's pages first
 * and the task second.
 */
#include "services.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "accounts.h"
#include "child_process.h"
#include "login_guard.h"
#include "ocr_pool.h"
#include "route_server.h"
#include "routes.h"
#include "sessions.h"
#include "state_folder.h"
#include "uploads.h"
#include "wire.h"
#include "word_export.h"

namespace sandbox {
namespace {

// Password checks at once, and logins that may wait for one: the other HTTP threads stay free
// for session checks and polls whatever number of logins come in.
constexpr int PASSWORD_HASHERS = 2;
constexpr int LOGINS_WAITING = 4;

// The static mutex is shared by every thread that logs, so lines are written one after another.
void log_request(const httplib::Request& req, const httplib::Response& res) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stderr, "snip_sandbox: %s\n", log_line(req, res).c_str());
}

}  // namespace

Result<std::unique_ptr<SandboxServices>> make_sandbox_services(ServiceOptions options) {
    // The constructor is private, which std::make_unique can't reach; this friend calls new
    // itself.
    std::unique_ptr<SandboxServices> made(new SandboxServices());
    if (options.state_folder.empty())
        options.state_folder = default_state_folder();
    // Negative counts get the default too, not just 0.
    if (options.ocr_workers <= 0)
        options.ocr_workers = default_ocr_workers();
    if (!options.recognizers)
        options.recognizers = tesseract_recognizers(options.tessdata, options.languages);
    if (options.pandoc.empty()) {
        const auto found = find_program("pandoc");
        if (!found)
            return Failure{"pandoc is not installed (apt-get install pandoc), or pass its path"};
        options.pandoc = *found;
    }
    // Refers into options, so it must not be used after options is moved from below.
    const std::string& state = options.state_folder;
    if (const Status folder = make_private_folder(state); !folder.ok())
        return Failure{folder.error()};

    Result<std::unique_ptr<Accounts>> accounts =
        Accounts::open(state + "/accounts.json", &made->made_demo_account_);
    if (!accounts.ok())
        return Failure{accounts.error()};
    made->accounts_ = std::move(accounts).value();

    Result<std::unique_ptr<UploadStore>> uploads = UploadStore::open(state + "/uploads");
    if (!uploads.ok())
        return Failure{uploads.error()};
    made->uploads_ = std::move(uploads).value();
    made->sessions_ = std::make_unique<Sessions>();

    // Leftovers of an earlier run are cleared here, so no other process may be using this state
    // folder now. remove_tree() reports nothing; the next step fails if the folder can't be made
    // or restricted.
    const std::string temp = state + "/tmp";
    remove_tree(temp);
    if (const Status folder = make_private_folder(temp); !folder.ok())
        return Failure{folder.error()};
    made->exporter_ = std::make_unique<WordExporter>(ExportSettings{options.pandoc, temp});

    // The callback keeps a plain pointer: returning made moves the unique_ptr, not the object it
    // points to. accounts_ and uploads_ are set before the workers start because
    // conversion_ended() uses both.
    SandboxServices* self = made.get();
    Result<std::unique_ptr<OcrPool>> ocr =
        OcrPool::start(options.ocr_workers, options.recognizers, options.max_queued_conversions,
                       [self](const std::string& task_id, Result<std::string> text) {
                           self->conversion_ended(task_id, std::move(text));
                       });
    if (!ocr.ok())
        return Failure{ocr.error()};
    made->ocr_ = std::move(ocr).value();

    made->logins_ = std::make_unique<LoginGuard>(PASSWORD_HASHERS, LOGINS_WAITING);
    // Dereferences the parts made above, so it comes after all of them, and reads its limits
    // before options is moved away.
    made->services_.reset(new Services{*made->accounts_, *made->logins_, *made->sessions_,
                                       *made->uploads_, *made->ocr_, *made->exporter_,
                                       options.max_upload_bytes, options.convert_answer_wait});
    made->routes_ = std::make_unique<RouteServer>();
    if (options.log_requests)
        made->routes_->set_logger(log_request);
    add_routes(*made->routes_, *made->services_);
    // Moved last, with the defaults filled in, so options() shows the values in use.
    made->options_ = std::move(options);
    return made;
}

// A finished conversion is charged before its text shows, so the quota that the client asks for
// right after the text already counts it; a failed one gives its pages back.
void SandboxServices::conversion_ended(const std::string& task_id, Result<std::string> text) {
    // Gives the account and the page count to settle; a task the store no longer knows is dropped
    // without a charge or a release.
    const std::optional<Task> task = uploads_->task(task_id);
    if (!task)
        return;
    if (text.ok()) {
        const Status charged = accounts_->charge(task->username, task->pages);
        // A charge that fails is only logged, and the client still gets its text.
        if (!charged.ok())
            std::fprintf(stderr, "snip_sandbox: quota not saved: %s\n", charged.error().c_str());
        uploads_->finish(task_id, std::move(text).value());
    } else {
        // Released before the task shows as failed, so a client that retries at once finds its
        // pages free again.
        accounts_->release(task->username, task->pages);
        uploads_->fail(task_id, text.error());
    }
}

// Stops the workers while all members still exist, since a callback may be using accounts_ and
// uploads_.
SandboxServices::~SandboxServices() {
    stop();
}

// Either pointer may be null when make_sandbox_services() gave up early. Waiting requests are let
// go first, before the workers are stopped.
void SandboxServices::stop() {
    if (uploads_)
        uploads_->end_waits();
    if (ocr_)
        ocr_->stop();
}

// The returned function holds a pointer to services_, so it must not outlive this object. The
// sandbox:: prefix is needed because this method's name hides the free function.
BodyBound SandboxServices::body_bound() const {
    const Services* services = services_.get();
    return [services](const std::string& method, const std::string& path) {
        return sandbox::body_bound(*services, method, path);
    };
}

}  // namespace sandbox
