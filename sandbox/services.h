// The sandbox's services put together, without a network: the state folder, accounts and
// sessions, the login guard, uploads and tasks, the OCR workers with the quota they charge, the
// Word exporter and the routes answering requests. The HTTPS server (sandbox.h) and the request
// fuzzer both answer through the one assembly made here.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "ocr.h"
#include "request_reader.h"
#include "result.h"

namespace sandbox {

class Accounts;
class LoginGuard;
class OcrPool;
class RouteServer;
class Sessions;
class UploadStore;
class WordExporter;
struct Services;

struct ServiceOptions {
    std::string state_folder;  // made when missing; empty: default_state_folder()
    int ocr_workers = 0;       // 0: default_ocr_workers()
    std::string tessdata;      // empty: Tesseract's own folder
    std::string languages = OCR_LANGUAGES;
    std::string pandoc;  // empty: found along $PATH
    std::size_t max_upload_bytes = std::size_t{64} << 20;
    std::size_t max_queued_conversions = 32;
    // A conversion that ends within this wait is answered with its text by its start request.
    std::chrono::milliseconds convert_answer_wait{1500};
    RecognizerFactory recognizers;  // empty: Tesseract with Vietnamese and English
    bool log_requests = true;       // one line per request on standard error
};

class SandboxServices {
public:
    ~SandboxServices();
    SandboxServices(const SandboxServices&) = delete;
    SandboxServices& operator=(const SandboxServices&) = delete;

    // Ends every wait for a conversion and the running conversions, and joins the OCR workers;
    // later conversions fail as the service stopping. Idempotent.
    void stop();

    // Thread-safe, for the connections' workers.
    RouteServer& routes() { return *routes_; }
    // The largest body each request may carry, for reading requests before they are routed.
    BodyBound body_bound() const;

    Accounts& accounts() { return *accounts_; }
    Sessions& sessions() { return *sessions_; }
    UploadStore& uploads() { return *uploads_; }
    bool made_demo_account() const { return made_demo_account_; }
    // As given, with the defaults filled in.
    const ServiceOptions& options() const { return options_; }

private:
    friend Result<std::unique_ptr<SandboxServices>> make_sandbox_services(ServiceOptions options);
    SandboxServices() = default;
    void conversion_ended(const std::string& task_id, Result<std::string> text);

    ServiceOptions options_;
    bool made_demo_account_ = false;
    std::unique_ptr<Accounts> accounts_;
    std::unique_ptr<LoginGuard> logins_;
    std::unique_ptr<Sessions> sessions_;
    std::unique_ptr<UploadStore> uploads_;
    std::unique_ptr<WordExporter> exporter_;
    std::unique_ptr<OcrPool> ocr_;
    std::unique_ptr<Services> services_;
    std::unique_ptr<RouteServer> routes_;
};

// Opens the state folder (accounts, uploads, a fresh folder for the exporter's files), starts
// the OCR workers and registers the routes; nothing is answered until a caller hands the routes
// a request.
Result<std::unique_ptr<SandboxServices>> make_sandbox_services(ServiceOptions options);

}  // namespace sandbox
