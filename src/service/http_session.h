// The one HTTP session of the process: HTTPS only, verified certificates, an in-memory cookie
// store, and connections kept open between requests. Safe to use from any number of threads.
// Redirects never leave the request's origin, and every reply is bounded in size.
//
// All libcurl state (the multi handle, its connection cache, the cookie store) lives on one
// private thread; callers hand over a request and wait for their own result. This keeps libcurl
// away from concurrent use whatever its version, and lets every caller reuse the same connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/proxy.h"

namespace snip::service {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t MAX_JSON_REPLY_BYTES = 16u << 20;
// Redirects are followed only within the request's own origin, and only this many.
inline constexpr long MAX_REDIRECTS = 5;

// One file of a multipart form body, streamed from disk while the request is sent.
struct MultipartFile {
    std::string field;         // the form field's name
    std::string file_name;     // as sent, UTF-8
    std::string content_type;  // of the part
    std::string path;          // UTF-8
};

// How slow sending a request's body may get before the exchange counts as stalled: fewer than
// `min_bytes_per_second` on average over `window`.
struct StallLimit {
    std::chrono::milliseconds window{30000};
    long min_bytes_per_second = 1024;
};

struct HttpResponse;

struct HttpRequest {
    std::string method = "GET";  // "GET", "POST", ...
    std::string url;
    Headers headers;                  // sent as given, after the session's own
    std::optional<std::string> body;  // POST without a body sends Content-Length: 0
    // When not empty, the body is a multipart form of these files (and `body` is ignored). Each
    // file is opened when the request starts and closed when it ends, whatever the outcome.
    std::vector<MultipartFile> files;
    std::chrono::milliseconds timeout{10000};  // bounds the whole exchange, unless `sending` is set
    // For a large body on a slow line: when set, sending the body may take as long as it needs
    // while it keeps moving, and fails only when it stalls; `timeout` then bounds the answer,
    // counted from the moment the whole body has been sent (or the service began to answer).
    std::optional<StallLimit> sending;
    // Largest reply body accepted, counted after content decoding; past it the exchange fails.
    std::size_t max_body = MAX_JSON_REPLY_BYTES;
    // When set, the final response's body is handed here piece by piece as it arrives instead of
    // being kept in HttpResponse::body. `head` has the status and headers, no body. A non-empty
    // result ends the exchange, with that text as its error.
    std::function<std::string(const HttpResponse& head, std::string_view bytes)> body_sink;
};

struct HttpResponse {
    long status = 0;
    Headers headers;  // of the final response, names as the server wrote them
    std::string body;

    // First header of that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
};

// Either a response or a description of why there is none.
struct HttpResult {
    std::optional<HttpResponse> response;
    std::string error;

    bool ok() const { return response.has_value(); }
};

struct SessionOptions {
    std::string extra_ca_file;  // one more trusted root (PEM); the system's roots stay trusted
    std::string user_agent = "snip_app";
    bool trace = false;  // libcurl's own diagnostics into the debug log, secrets removed
};

class HttpSession {
public:
    explicit HttpSession(SessionOptions options = {});
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Blocks the calling thread until the exchange has ended or its time-out has passed.
    HttpResult perform(HttpRequest request);

    // Every request made from now on goes this way (a direct route: no proxy at all, whatever the
    // environment says). Until the first call the session connects directly.
    void set_proxy(ProxyRoute route);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace snip::service
