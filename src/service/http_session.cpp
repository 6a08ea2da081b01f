#include "service/http_session.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "base/debug_log.h"
#include "service/http_trace.h"

namespace snip::service {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Extra trusted roots, parsed once and added to every TLS context libcurl creates.
struct ExtraRoots {
    std::vector<X509*> certs;
    ~ExtraRoots() {
        for (X509* cert : certs)
            X509_free(cert);
    }
};

std::string load_extra_roots(const std::string& path, ExtraRoots& roots) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot read extra CA file " + path;
    std::stringstream pem;
    pem << in.rdbuf();
    const std::string text = pem.str();
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
        roots.certs.push_back(cert);
    BIO_free(bio);
    ERR_clear_error();  // the loop ends on a "no start line" error
    return roots.certs.empty() ? "no certificate in extra CA file " + path : std::string();
}

CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* user) {
    auto* roots = static_cast<ExtraRoots*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (X509* cert : roots->certs)
        X509_STORE_add_cert(store, cert);  // a duplicate is harmless
    ERR_clear_error();
    return CURLE_OK;
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name))
            return value;
    return {};
}

// One exchange, shared between the caller that waits for it and the session thread.
struct Transfer {
    HttpRequest request;
    HttpResult result;
    bool done = false;
    bool abandoned = false;  // the caller stopped waiting; the session thread drops it

    // Used by the session thread only.
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};
    HttpResponse partial;
};

struct HttpSession::Impl {
    SessionOptions options;
    ExtraRoots extra_roots;
    std::string extra_roots_error;

    std::mutex mutex;  // guards `incoming`, `stopping` and every Transfer's done/result/abandoned
    std::condition_variable finished;
    std::deque<std::shared_ptr<Transfer>> incoming;
    bool stopping = false;

    CURLM* multi = nullptr;
    CURLSH* share = nullptr;
    std::thread thread;

    // Session thread only.
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active;

    void run();
    void start(const std::shared_ptr<Transfer>& transfer);
    void finish(CURL* easy, CURLcode code);
    void release(Transfer& transfer);
};

HttpSession::HttpSession(SessionOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    if (!impl_->options.extra_ca_file.empty()) {
        impl_->extra_roots_error =
            load_extra_roots(impl_->options.extra_ca_file, impl_->extra_roots);
        if (!impl_->extra_roots_error.empty())
            debug("HTTP session:", impl_->extra_roots_error);
    }
    impl_->multi = curl_multi_init();
    impl_->share = curl_share_init();
    // The share is used from the session thread only, so it needs no lock callbacks.
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

HttpSession::~HttpSession() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
    }
    curl_multi_wakeup(impl_->multi);
    impl_->thread.join();
    curl_multi_cleanup(impl_->multi);
    curl_share_cleanup(impl_->share);
}

HttpResult HttpSession::perform(HttpRequest request) {
    auto transfer = std::make_shared<Transfer>();
    const auto limit = request.timeout;
    transfer->request = std::move(request);
    std::unique_lock<std::mutex> lock(impl_->mutex);
    if (impl_->stopping)
        return {std::nullopt, "HTTP session closed"};
    impl_->incoming.push_back(transfer);
    curl_multi_wakeup(impl_->multi);
    // libcurl enforces the limit itself; the margin only guards against a stalled session thread.
    const auto deadline = std::chrono::steady_clock::now() + limit + std::chrono::seconds(2);
    if (!impl_->finished.wait_until(lock, deadline, [&] { return transfer->done; })) {
        transfer->abandoned = true;
        curl_multi_wakeup(impl_->multi);
        return {std::nullopt, "Timed out after " + std::to_string(limit.count()) + " ms"};
    }
    return std::move(transfer->result);
}

namespace {

size_t on_body(char* data, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->partial.body.append(data, size * count);
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->partial.headers.clear();  // a new response begins (redirect, 100 Continue)
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        transfer->partial.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                               std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

int on_trace(CURL*, curl_infotype type, char* data, size_t size, void*) {
    trace_curl_record(static_cast<int>(type), std::string_view(data, size));
    return 0;
}

}  // namespace

void HttpSession::Impl::start(const std::shared_ptr<Transfer>& transfer) {
    if (transfer->request.method != "GET" && !transfer->request.body)
        transfer->request.body.emplace();  // POSTFIELDS must point at storage that outlives us
    const HttpRequest& request = transfer->request;
    CURL* easy = curl_easy_init();
    transfer->easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 30L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
    const long timeout_ms = static_cast<long>(std::max<long long>(1, request.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    if (!extra_roots.certs.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, add_extra_roots);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &extra_roots);
    }
    if (options.trace) {
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, on_trace);
    }

    // libcurl would add a form content type to a bare POST and an Expect header to large ones.
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
        has_content_type = has_content_type || iequals(name, "Content-Type");
        list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    if (!has_content_type)
        list = curl_slist_append(list, "Content-Type:");
    transfer->header_list = list;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        const std::string& body = *transfer->request.body;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    }

    if (!extra_roots_error.empty()) {
        // A configured root that cannot be loaded must not silently fall back to the system roots.
        transfer->result.error = extra_roots_error;
        release(*transfer);
        return;
    }
    active.emplace(easy, transfer);
    curl_multi_add_handle(multi, easy);
}

void HttpSession::Impl::release(Transfer& transfer) {
    if (transfer.easy)
        curl_easy_cleanup(transfer.easy);
    curl_slist_free_all(transfer.header_list);
    transfer.easy = nullptr;
    transfer.header_list = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    transfer.done = true;
    finished.notify_all();
}

void HttpSession::Impl::finish(CURL* easy, CURLcode code) {
    const auto found = active.find(easy);
    if (found == active.end())
        return;
    std::shared_ptr<Transfer> transfer = found->second;
    active.erase(found);
    curl_multi_remove_handle(multi, easy);
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        transfer->partial.status = status;
        transfer->result.response = std::move(transfer->partial);
    } else {
        const char* detail =
            transfer->error_buffer[0] ? transfer->error_buffer : curl_easy_strerror(code);
        transfer->result.error = detail;
    }
    release(*transfer);
}

void HttpSession::Impl::run() {
    for (;;) {
        std::deque<std::shared_ptr<Transfer>> arrived;
        std::vector<CURL*> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                break;
            arrived.swap(incoming);
            for (const auto& [easy, transfer] : active)
                if (transfer->abandoned)
                    dropped.push_back(easy);
        }
        for (CURL* easy : dropped)
            finish(easy, CURLE_OPERATION_TIMEDOUT);
        for (const auto& transfer : arrived)
            start(transfer);

        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE)
                finish(message->easy_handle, message->data.result);
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }

    // Shutting down: whoever still waits gets an answer.
    while (!active.empty()) {
        CURL* easy = active.begin()->first;
        active.begin()->second->result.error = "HTTP session closed";
        auto transfer = active.begin()->second;
        active.erase(active.begin());
        curl_multi_remove_handle(multi, easy);
        release(*transfer);
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& transfer : incoming) {
        transfer->result.error = "HTTP session closed";
        transfer->done = true;
    }
    incoming.clear();
    finished.notify_all();
}

}  // namespace snip::service
