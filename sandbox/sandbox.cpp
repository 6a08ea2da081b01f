#include "sandbox.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <mutex>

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

void log_request(const httplib::Request& req, const httplib::Response& res) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stderr, "snip_sandbox: %s\n", log_line(req, res).c_str());
}

void log_refusal(int status, const std::string& peer) {
    std::fprintf(stderr, "snip_sandbox: refused %d to %s before its route\n", status,
                 printable(peer).c_str());
}

SSL_CTX* tls_context(const TlsFiles& files) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context)
        return nullptr;
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // TLS 1.2 with forward secrecy and authenticated encryption only (1.3 has nothing else).
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
        SSL_CTX_set_cipher_list(context, "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL") == 1 &&
        SSL_CTX_use_certificate_file(context, files.server_cert.c_str(), SSL_FILETYPE_PEM) == 1 &&
        SSL_CTX_use_PrivateKey_file(context, files.server_key.c_str(), SSL_FILETYPE_PEM) == 1 &&
        SSL_CTX_check_private_key(context) == 1)
        return context;
    SSL_CTX_free(context);
    return nullptr;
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
                                          *sandbox->sessions_, *sandbox->uploads_, *sandbox->ocr_,
                                          *sandbox->exporter_, options.max_upload_bytes,
                                          options.convert_answer_wait});
    sandbox->routes_ = std::make_unique<RouteServer>();
    RouteServer& routes = *sandbox->routes_;
    if (options.log_requests)
        routes.set_logger(log_request);
    add_routes(routes, *sandbox->services_);

    SSL_CTX* context = tls_context(sandbox->tls_);
    if (!context)
        return Failure{"cannot set up TLS with " + sandbox->tls_.server_cert};
    const Services& services = *sandbox->services_;
    RequestHandling handling;
    handling.body_bound = [&services](const std::string& method, const std::string& path) {
        return body_bound(services, method, path);
    };
    handling.answer = [&routes](const Incoming& request) { return routes.answer(request); };
    handling.refuse = [log = options.log_requests](int status, std::size_t bound,
                                                   const std::string& peer) {
        if (log)
            log_refusal(status, peer);
        httplib::Response res;
        reply_refusal(res, status, bound);
        return closing_reply(res);
    };
    Result<std::unique_ptr<Connections>> connections = Connections::listen(
        options.host, options.port, context, options.connections, std::move(handling));
    if (!connections.ok())
        return Failure{connections.error()};
    sandbox->connections_ = std::move(connections).value();
    sandbox->port_ = sandbox->connections_->port();
    sandbox->options_ = std::move(options);
    return sandbox;
}

Sandbox::~Sandbox() {
    stop();
}

void Sandbox::start() {
    connections_->start();
}

void Sandbox::stop() {
    // Recognitions first: stopping the connections waits for the requests being answered.
    if (uploads_)
        uploads_->end_waits();
    if (ocr_)
        ocr_->stop();
    if (connections_)
        connections_->stop();
}

std::string Sandbox::base_url() const {
    const std::string& host = options_.host;
    const bool ipv6 = host.find(':') != std::string::npos;
    return "https://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port_);
}

}  // namespace sandbox
