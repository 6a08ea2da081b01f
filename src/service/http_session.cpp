#include "service/http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "base/debug_log.h"
#include "service/http_trace.h"
#include "service/platform/private_sockets.h"
#include "service/platform/trusted_roots.h"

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

// The trusted roots with the extra CA file of a build made for a local service. A file that
// can't be read or holds no certificate is the error every request is then refused with.
struct TlsRoots {
    std::unique_ptr<TrustedRoots> roots;
    std::string error;
};

void load_tls_roots(const std::string& extra_ca_file, TlsRoots& out) {
    std::string pem;
    if (!extra_ca_file.empty()) {
        std::ifstream in(std::filesystem::u8path(extra_ca_file), std::ios::binary);
        if (!in) {
            out.error = "cannot read extra CA file " + extra_ca_file;
        } else {
            std::stringstream bytes;
            bytes << in.rdbuf();
            pem = bytes.str();
        }
    }
    out.roots = std::make_unique<TrustedRoots>(pem);
    if (out.error.empty() && !out.roots->has_all_extra())
        out.error = "no certificate in extra CA file " + extra_ca_file;
}

// Scheme, host and port of a URL, resolved against `base` when it is relative.
struct Origin {
    std::string scheme, host, port, url;
    bool same_as(const Origin& other) const {
        return iequals(scheme, other.scheme) && iequals(host, other.host) && port == other.port;
    }
};

std::optional<Origin> origin_of(const std::string& url, const char* base = nullptr) {
    CURLU* handle = curl_url();
    if (!handle)
        return std::nullopt;
    std::optional<Origin> origin;
    if ((!base || curl_url_set(handle, CURLUPART_URL, base, 0) == CURLUE_OK) &&
        curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        origin.emplace();
        const std::pair<CURLUPart, std::string*> parts[] = {{CURLUPART_SCHEME, &origin->scheme},
                                                            {CURLUPART_HOST, &origin->host},
                                                            {CURLUPART_PORT, &origin->port},
                                                            {CURLUPART_URL, &origin->url}};
        for (const auto& [part, into] : parts) {
            char* text = nullptr;
            if (curl_url_get(handle, part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) {
                origin.reset();
                break;
            }
            *into = text;
            curl_free(text);
        }
    }
    curl_url_cleanup(handle);
    return origin;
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
    std::optional<Origin> origin;  // where the request may go, redirects included
    long response_code = 0;        // of the response whose headers are arriving
    std::string location;          // its Location header
    std::size_t header_bytes = 0;  // of every response of this exchange
    std::string stop_reason;       // why a callback ended the exchange
    ProxyRoute proxy;              // the session's route when the request was made
    std::size_t body_bytes = 0;    // of the final response's body so far
    // With a StallLimit: samples of (moment, bytes sent), oldest first, while the body is sent;
    // then the moment by which the answer must be complete.
    std::deque<std::pair<std::chrono::steady_clock::time_point, curl_off_t>> sent_samples;
    std::optional<std::chrono::steady_clock::time_point> answer_deadline;
    curl_mime* mime = nullptr;
    std::vector<std::unique_ptr<std::ifstream>> sources;  // the multipart files, open meanwhile
};

struct HttpSession::Impl {
    SessionOptions options;
    TlsRoots tls_roots;

    std::mutex mutex;  // guards `incoming`, `stopping` and every Transfer's done/result/abandoned
    std::condition_variable finished;
    std::deque<std::shared_ptr<Transfer>> incoming;
    bool stopping = false;
    ProxyRoute proxy;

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
    load_tls_roots(impl_->options.extra_ca_file, impl_->tls_roots);
    if (!impl_->tls_roots.error.empty())
        debug("HTTP session:", impl_->tls_roots.error);
    keep_opened_private([impl = impl_.get()] { impl->multi = curl_multi_init(); });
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
    transfer->proxy = impl_->proxy;
    impl_->incoming.push_back(transfer);
    curl_multi_wakeup(impl_->multi);
    // libcurl enforces the limit itself; the margin only guards against a stalled session thread.
    // A body sent under a stall limit has no bound on its whole duration, so neither has the wait.
    if (transfer->request.sending) {
        impl_->finished.wait(lock, [&] { return transfer->done; });
        return std::move(transfer->result);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit + std::chrono::seconds(2);
    if (!impl_->finished.wait_until(lock, deadline, [&] { return transfer->done; })) {
        transfer->abandoned = true;
        curl_multi_wakeup(impl_->multi);
        return {std::nullopt, "Timed out after " + std::to_string(limit.count()) + " ms"};
    }
    return std::move(transfer->result);
}

void HttpSession::set_proxy(ProxyRoute route) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->proxy = std::move(route);
}

namespace {

// Everything a hostile service could send without end is bounded here.
constexpr std::size_t MAX_HEADER_BYTES = 256u << 10;

std::string mebibytes(std::size_t bytes) {
    return bytes % (1u << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                   : std::to_string(bytes) + " bytes";
}

std::string duration_text(std::chrono::milliseconds time) {
    return time.count() % 1000 == 0 ? std::to_string(time.count() / 1000) + " s"
                                    : std::to_string(time.count()) + " ms";
}

// Returning anything but the size handed in makes libcurl end the exchange (a write error).
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->body_bytes + bytes > transfer->request.max_body) {
        transfer->stop_reason =
            "reply larger than " + mebibytes(transfer->request.max_body) + ", not read further";
        return 0;
    }
    transfer->body_bytes += bytes;
    if (!transfer->request.body_sink) {
        transfer->partial.body.append(data, bytes);
        return bytes;
    }
    // Nothing may be thrown through libcurl.
    try {
        std::string refused =
            transfer->request.body_sink(transfer->partial, std::string_view(data, bytes));
        if (refused.empty())
            return bytes;
        transfer->stop_reason = std::move(refused);
    } catch (const std::exception& e) {
        transfer->stop_reason = std::string("reply body not kept: ") + e.what();
    }
    return 0;
}

// A nonzero result makes libcurl end the exchange. Only for requests with a StallLimit.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t upload_total, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    const StallLimit& limit = *transfer->request.sending;
    const auto now = std::chrono::steady_clock::now();
    if (!transfer->answer_deadline) {
        curl_off_t started = 0;  // the request's sending began (connected, upload size known)
        curl_easy_getinfo(transfer->easy, CURLINFO_PRETRANSFER_TIME_T, &started);
        if (started == 0)
            return 0;  // connecting, bounded by the connect time-out
        if (uploaded >= upload_total || transfer->response_code != 0) {
            transfer->answer_deadline = now + transfer->request.timeout;
            transfer->sent_samples.clear();
            return 0;
        }
        // The newest sample at least a window old is the reference; older ones are dropped.
        auto& samples = transfer->sent_samples;
        if (samples.empty() || now - samples.back().first >= limit.window / 16)
            samples.emplace_back(now, uploaded);
        while (samples.size() >= 2 && now - samples[1].first >= limit.window)
            samples.pop_front();
        const auto span = now - samples.front().first;
        if (span < limit.window)
            return 0;
        const double seconds = std::chrono::duration<double>(span).count();
        if (static_cast<double>(uploaded - samples.front().second) >=
            static_cast<double>(limit.min_bytes_per_second) * seconds)
            return 0;
        transfer->stop_reason = "sending stalled: under " +
                                std::to_string(limit.min_bytes_per_second) + " bytes/s for " +
                                duration_text(limit.window) + " (" + std::to_string(uploaded) +
                                " of " + std::to_string(upload_total) + " bytes sent)";
        return 1;
    }
    if (now < *transfer->answer_deadline)
        return 0;
    transfer->stop_reason =
        "no answer within " + duration_text(transfer->request.timeout) + " after sending";
    return 1;
}

// At the end of a redirect's headers: refuse to follow it out of the request's origin, so
// nothing (a login body above all) is ever sent to another host.
bool redirect_allowed(Transfer& transfer) {
    if (transfer.response_code < 300 || transfer.response_code > 399 || transfer.location.empty())
        return true;
    char* current = nullptr;
    curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &current);
    const std::optional<Origin> target = origin_of(transfer.location, current);
    if (target && transfer.origin && target->same_as(*transfer.origin))
        return true;
    transfer.stop_reason = "redirect to another origin refused: " +
                           (target ? target->url : transfer.location).substr(0, 500);
    return false;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    transfer->header_bytes += bytes;
    if (transfer->header_bytes > MAX_HEADER_BYTES) {
        transfer->stop_reason = "reply headers larger than " +
                                std::to_string(MAX_HEADER_BYTES >> 10) + " KiB, not read further";
        return 0;
    }
    const std::string_view line(data, bytes);
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->partial.headers.clear();  // a new response begins (redirect, 100 Continue)
        transfer->location.clear();
        const auto space = line.find(' ');
        transfer->response_code = space == std::string_view::npos
                                      ? 0
                                      : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        transfer->partial.status = transfer->response_code;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string name(trim(line.substr(0, colon)));
        std::string value(trim(line.substr(colon + 1)));
        if (iequals(name, "Location"))
            transfer->location = value;
        transfer->partial.headers.emplace_back(std::move(name), std::move(value));
    } else if (trim(line).empty() && !redirect_allowed(*transfer)) {
        return 0;
    }
    return bytes;
}

int on_trace(CURL*, curl_infotype type, char* data, size_t size, void*) {
    trace_curl_record(static_cast<int>(type), std::string_view(data, size));
    return 0;
}

}  // namespace

namespace {

size_t read_part(char* buffer, size_t size, size_t count, void* user) {
    auto* in = static_cast<std::ifstream*>(user);
    in->read(buffer, static_cast<std::streamsize>(size * count));
    if (in->bad())
        return CURL_READFUNC_ABORT;
    return static_cast<size_t>(in->gcount());
}

// libcurl rewinds a part when it sends the body again (a redirect that keeps the method).
int seek_part(void* user, curl_off_t offset, int origin) {
    auto* in = static_cast<std::ifstream*>(user);
    in->clear();
    const auto way = origin == SEEK_CUR   ? std::ios::cur
                     : origin == SEEK_END ? std::ios::end
                                          : std::ios::beg;
    in->seekg(static_cast<std::streamoff>(offset), way);
    return in->fail() ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

// Opens every file of the form and describes it to libcurl; the first file that cannot be
// opened ends the request before anything is sent.
std::string build_form(CURL* easy, Transfer& transfer) {
    transfer.mime = curl_mime_init(easy);
    if (!transfer.mime)
        return "HTTP client could not build the form";
    for (const MultipartFile& file : transfer.request.files) {
        std::error_code error;
        const auto path = std::filesystem::u8path(file.path);
        const auto size = std::filesystem::file_size(path, error);
        auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
        if (error || !*in) {
            const std::string why = error ? error.message() : std::strerror(errno);
            return "cannot open " + file.path + " for the upload: " + why;
        }
        curl_mimepart* part = curl_mime_addpart(transfer.mime);
        if (!part || curl_mime_name(part, file.field.c_str()) != CURLE_OK ||
            curl_mime_filename(part, file.file_name.c_str()) != CURLE_OK ||
            curl_mime_type(part, file.content_type.c_str()) != CURLE_OK ||
            curl_mime_data_cb(part, static_cast<curl_off_t>(size), read_part, seek_part, nullptr,
                              in.get()) != CURLE_OK)
            return "HTTP client could not add " + file.path + " to the form";
        transfer.sources.push_back(std::move(in));
    }
    return {};
}

// Sets options in order and remembers the first that libcurl refuses: a request whose
// protocol, verification or size limits could not be set is never sent.
class Options {
public:
    explicit Options(CURL* easy) : easy_(easy) {}
    template <typename T>
    void set(CURLoption option, T value, const char* name) {
        if (!error_.empty())
            return;
        const CURLcode code = curl_easy_setopt(easy_, option, value);
        if (code != CURLE_OK)
            error_ = std::string("HTTP client refused ") + name + ": " + curl_easy_strerror(code);
    }
    void fail(const std::string& name) {
        if (error_.empty())
            error_ = "HTTP client refused " + name;
    }
    const std::string& error() const { return error_; }

private:
    CURL* easy_;
    std::string error_;
};

}  // namespace

void HttpSession::Impl::start(const std::shared_ptr<Transfer>& transfer) {
    if (transfer->request.method != "GET" && !transfer->request.body)
        transfer->request.body.emplace();  // POSTFIELDS must point at storage that outlives us
    const HttpRequest& request = transfer->request;
    CURL* easy = curl_easy_init();
    transfer->easy = easy;
    transfer->origin = origin_of(request.url);
    if (!easy || !transfer->origin) {
        transfer->result.error = easy ? "not a valid URL: " + request.url.substr(0, 500)
                                      : std::string("HTTP client could not start a request");
        release(*transfer);
        return;
    }

    Options o(easy);
    o.set(CURLOPT_URL, request.url.c_str(), "the URL");
    o.set(CURLOPT_PROTOCOLS_STR, "https", "HTTPS only");
    o.set(CURLOPT_REDIR_PROTOCOLS_STR, "https", "HTTPS-only redirects");
    o.set(CURLOPT_FOLLOWLOCATION, 1L, "following redirects");
    o.set(CURLOPT_MAXREDIRS, MAX_REDIRECTS, "the redirect limit");
    o.set(CURLOPT_SSL_VERIFYPEER, 1L, "certificate verification");
    o.set(CURLOPT_SSL_VERIFYHOST, 2L, "host name verification");
    if (o.error().empty()) {
        if (const std::string failed = tls_roots.roots->apply(easy); !failed.empty())
            o.fail(failed);
    }
    o.set(CURLOPT_OPENSOCKETFUNCTION, open_private_socket, "sockets kept from children");
    o.set(CURLOPT_NOSIGNAL, 1L, "signal-free time-outs");
    o.set(CURLOPT_SHARE, share, "the shared cookie store");
    o.set(CURLOPT_COOKIEFILE, "", "the cookie engine");  // on, nothing read from disk
    o.set(CURLOPT_ACCEPT_ENCODING, "", "content decoding");
    o.set(CURLOPT_USERAGENT, options.user_agent.c_str(), "the user agent");
    // Always set: left unset, libcurl would take a proxy from the environment on its own.
    const ProxyRoute& proxy = transfer->proxy;
    o.set(CURLOPT_PROXY, proxy.url.c_str(), "the proxy");
    if (!proxy.direct()) {
        // The route was chosen for this host already: the environment's list is not asked again.
        o.set(CURLOPT_NOPROXY, "", "the proxy's exceptions");
        o.set(CURLOPT_PROXYAUTH, CURLAUTH_ANY, "the proxy's authentication");
        if (!proxy.user.empty()) {
            o.set(CURLOPT_PROXYUSERNAME, proxy.user.c_str(), "the proxy's user name");
            o.set(CURLOPT_PROXYPASSWORD, proxy.password.c_str(), "the proxy's password");
        }
    }
    const long timeout_ms = static_cast<long>(std::max<long long>(1, request.timeout.count()));
    if (request.sending) {
        o.set(CURLOPT_NOPROGRESS, 0L, "the stall watch");
        o.set(CURLOPT_XFERINFOFUNCTION, on_progress, "the stall watch");
        o.set(CURLOPT_XFERINFODATA, transfer.get(), "the stall watch");
    } else {
        o.set(CURLOPT_TIMEOUT_MS, timeout_ms, "the time-out");
    }
    o.set(CURLOPT_CONNECTTIMEOUT_MS, timeout_ms, "the connect time-out");
    o.set(CURLOPT_ERRORBUFFER, transfer->error_buffer, "the error buffer");
    o.set(CURLOPT_WRITEFUNCTION, on_body, "the body reader");
    o.set(CURLOPT_WRITEDATA, transfer.get(), "the body reader");
    o.set(CURLOPT_HEADERFUNCTION, on_header, "the header reader");
    o.set(CURLOPT_HEADERDATA, transfer.get(), "the header reader");
    o.set(CURLOPT_PRIVATE, transfer.get(), "the request's data");
    if (options.trace) {
        o.set(CURLOPT_VERBOSE, 1L, "tracing");
        o.set(CURLOPT_DEBUGFUNCTION, on_trace, "tracing");
    }

    // libcurl would add a form content type to a bare POST and an Expect header to large ones.
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
        has_content_type = has_content_type || iequals(name, "Content-Type");
        list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    if (!has_content_type && request.files.empty())
        list = curl_slist_append(list, "Content-Type:");
    transfer->header_list = list;
    o.set(CURLOPT_HTTPHEADER, list, "the request headers");

    std::string form_error;
    if (!request.files.empty()) {
        form_error = build_form(easy, *transfer);
        if (form_error.empty())
            o.set(CURLOPT_MIMEPOST, transfer->mime, "the form body");
    } else if (request.method == "GET") {
        o.set(CURLOPT_HTTPGET, 1L, "the method");
    } else {
        if (request.method == "POST") {
            o.set(CURLOPT_POST, 1L, "the method");
        } else {
            o.set(CURLOPT_CUSTOMREQUEST, request.method.c_str(), "the method");
        }
        const std::string& body = *transfer->request.body;
        o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()), "the body");
        o.set(CURLOPT_POSTFIELDS, body.data(), "the body");
    }

    // A configured root that cannot be loaded must not silently fall back to the system roots.
    const std::string& refused = !tls_roots.error.empty() ? tls_roots.error
                                 : !form_error.empty()    ? form_error
                                                          : o.error();
    if (!refused.empty()) {
        if (!o.error().empty())
            debug("HTTP session:", refused);
        transfer->result.error = refused;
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
    curl_mime_free(transfer.mime);
    transfer.easy = nullptr;
    transfer.header_list = nullptr;
    transfer.mime = nullptr;
    transfer.sources.clear();  // closes the files of the form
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
    } else if (!transfer->stop_reason.empty()) {
        transfer->result.error = transfer->stop_reason;
    } else {
        const char* detail =
            transfer->error_buffer[0] ? transfer->error_buffer : curl_easy_strerror(code);
        long connect_code = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
        if (auto blame = proxy_failure_text(transfer->proxy, code, connect_code)) {
            debug("HTTP session: through proxy", transfer->proxy.name() + ":", detail);
            transfer->result.error = std::move(*blame);
        } else {
            transfer->result.error = detail;
        }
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
