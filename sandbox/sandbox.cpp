#include "sandbox.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <mutex>

#include "accounts.h"
#include "child_process.h"
#include "login_guard.h"
#include "ocr_pool.h"
#include "routes.h"
#include "sessions.h"
#include "state_folder.h"
#include "uploads.h"
#include "wire.h"
#include "word_export.h"

namespace sandbox {
namespace {

// Keep-alive connections each hold a thread while they wait; the client keeps a few open.
constexpr std::size_t HTTP_THREADS = 16;
// Password checks at once, and logins that may wait for one: the other HTTP threads stay free
// for session checks and polls whatever number of logins come in.
constexpr int PASSWORD_HASHERS = 2;
constexpr int LOGINS_WAITING = 4;

void log_request(const httplib::Request& req, const httplib::Response& res) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stderr, "snip_sandbox: %s\n", log_line(req, res).c_str());
}

}  // namespace

Result<std::unique_ptr<Sandbox>> Sandbox::create(SandboxOptions options) {
    std::unique_ptr<Sandbox> sandbox(new Sandbox());
    if (options.state_folder.empty())
        options.state_folder = default_state_folder();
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
    const std::string& state = options.state_folder;
    if (const Status made = make_private_folder(state); !made.ok())
        return Failure{made.error()};

    Result<std::unique_ptr<Accounts>> accounts =
        Accounts::open(state + "/accounts.json", &sandbox->made_demo_account_);
    if (!accounts.ok())
        return Failure{accounts.error()};
    sandbox->accounts_ = std::move(accounts).value();

    Result<TlsFiles> tls = ensure_certificates(state + "/tls", options.host);
    if (!tls.ok())
        return Failure{tls.error()};
    sandbox->tls_ = tls.value();

    Result<std::unique_ptr<UploadStore>> uploads = UploadStore::open(state + "/uploads");
    if (!uploads.ok())
        return Failure{uploads.error()};
    sandbox->uploads_ = std::move(uploads).value();
    sandbox->sessions_ = std::make_unique<Sessions>();

    const std::string temp = state + "/tmp";
    remove_tree(temp);
    if (const Status made = make_private_folder(temp); !made.ok())
        return Failure{made.error()};
    sandbox->exporter_ = std::make_unique<WordExporter>(ExportSettings{options.pandoc, temp});

    // A finished conversion is charged before its text shows, so the quota that the client asks
    // for right after the text already counts it.
    Sandbox* self = sandbox.get();
    Result<std::unique_ptr<OcrPool>> ocr = OcrPool::start(
        options.ocr_workers, options.recognizers, options.max_queued_conversions,
        [self](const std::string& task_id, Result<std::string> text) {
            const std::optional<Task> task = self->uploads_->task(task_id);
            if (!task)
                return;
            if (text.ok()) {
                const Status charged = self->accounts_->charge(task->username, task->pages);
                if (!charged.ok())
                    std::fprintf(stderr, "snip_sandbox: quota not saved: %s\n",
                                 charged.error().c_str());
                self->uploads_->finish(task_id, std::move(text).value());
            } else {
                self->accounts_->release(task->username, task->pages);
                self->uploads_->fail(task_id, text.error());
            }
        });
    if (!ocr.ok())
        return Failure{ocr.error()};
    sandbox->ocr_ = std::move(ocr).value();

    sandbox->logins_ = std::make_unique<LoginGuard>(PASSWORD_HASHERS, LOGINS_WAITING);
    sandbox->services_.reset(new Services{*sandbox->accounts_, *sandbox->logins_,
                                          *sandbox->sessions_,
                                          *sandbox->uploads_, *sandbox->ocr_, *sandbox->exporter_,
                                          options.max_upload_bytes,
                                          options.convert_answer_wait});
    const TlsFiles files = sandbox->tls_;
    sandbox->server_ = std::make_unique<httplib::SSLServer>([files](SSL_CTX& context) {
        // TLS 1.2 with forward secrecy and authenticated encryption only (1.3 has nothing else).
        return SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION) == 1 &&
               SSL_CTX_set_cipher_list(&context, "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL") == 1 &&
               SSL_CTX_use_certificate_file(&context, files.server_cert.c_str(),
                                            SSL_FILETYPE_PEM) == 1 &&
               SSL_CTX_use_PrivateKey_file(&context, files.server_key.c_str(), SSL_FILETYPE_PEM) ==
                   1;
    });
    if (!sandbox->server_->is_valid())
        return Failure{"cannot set up TLS with " + files.server_cert};
    httplib::SSLServer& server = *sandbox->server_;
    server.new_task_queue = [] { return new httplib::ThreadPool(HTTP_THREADS); };
    server.set_tcp_nodelay(true);  // no Nagle wait between a reply's header and body writes
    if (options.log_requests)
        server.set_logger(log_request);
    add_routes(server, *sandbox->services_);

    sandbox->port_ = options.port == 0
                         ? server.bind_to_any_port(options.host)
                         : (server.bind_to_port(options.host, options.port) ? options.port : -1);
    if (sandbox->port_ <= 0)
        return Failure{"cannot listen on " + options.host + ":" + std::to_string(options.port) +
                       " (is another program using it?)"};
    sandbox->options_ = std::move(options);
    return sandbox;
}

Sandbox::~Sandbox() {
    stop();
}

void Sandbox::start() {
    if (listener_.joinable())
        return;
    listener_ = std::thread([this] {
        server_->listen_after_bind();
        listener_ended_ = true;
    });
    // stop() can only end a server that is already running.
    while (!server_->is_running() && !listener_ended_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Sandbox::stop() {
    // Recognitions first: the HTTP server's stop waits for the requests it is answering.
    if (uploads_)
        uploads_->end_waits();
    if (ocr_)
        ocr_->stop();
    if (server_)
        server_->stop();
    if (listener_.joinable())
        listener_.join();
}

std::string Sandbox::base_url() const {
    const std::string& host = options_.host;
    const bool ipv6 = host.find(':') != std::string::npos;
    return "https://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port_);
}

}  // namespace sandbox
