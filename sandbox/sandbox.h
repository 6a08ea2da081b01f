// snip_sandbox put together: the state folder (accounts, certificates, uploads), the OCR workers,
// the Word exporter and the HTTPS server with its routes. The program's main and the tests both
// run it through this class.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "certificates.h"
#include "connections.h"
#include "ocr.h"
#include "result.h"

namespace sandbox {

class Accounts;
class LoginGuard;
class OcrPool;
class Sessions;
class UploadStore;
class RouteServer;
class WordExporter;
struct Services;

inline constexpr int DEFAULT_PORT = 8443;

struct SandboxOptions {
    std::string state_folder;  // made when missing
    std::string host = "127.0.0.1";
    int port = DEFAULT_PORT;  // 0: any free port
    int ocr_workers = 0;      // 0: default_ocr_workers()
    std::string tessdata;     // empty: Tesseract's own folder
    std::string languages = OCR_LANGUAGES;
    std::string pandoc;  // empty: found along $PATH
    std::size_t max_upload_bytes = std::size_t{64} << 20;
    std::size_t max_queued_conversions = 32;
    // A conversion that ends within this wait is answered with its text by its start request.
    std::chrono::milliseconds convert_answer_wait{1500};
    RecognizerFactory recognizers;  // empty: Tesseract with Vietnamese and English
    bool log_requests = true;       // one line per request on standard error
    ConnectionLimits connections;
};

class Sandbox {
public:
    // Prepares everything and binds the port; nothing is answered before start().
    static Result<std::unique_ptr<Sandbox>> create(SandboxOptions options);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Answers requests on a thread of its own until stop().
    void start();
    // Stops answering, ends the running conversions and joins every thread. Idempotent.
    void stop();

    int port() const { return port_; }
    std::string base_url() const;
    const TlsFiles& tls() const { return tls_; }
    bool made_demo_account() const { return made_demo_account_; }

private:
    Sandbox() = default;

    SandboxOptions options_;
    TlsFiles tls_;
    bool made_demo_account_ = false;
    int port_ = 0;
    std::unique_ptr<Accounts> accounts_;
    std::unique_ptr<LoginGuard> logins_;
    std::unique_ptr<Sessions> sessions_;
    std::unique_ptr<UploadStore> uploads_;
    std::unique_ptr<WordExporter> exporter_;
    std::unique_ptr<OcrPool> ocr_;
    std::unique_ptr<Services> services_;
    std::unique_ptr<RouteServer> routes_;
    std::unique_ptr<Connections> connections_;
};

}  // namespace sandbox
