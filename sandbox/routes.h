// The service's endpoints as the client calls them: login, session check, logout, the device
// check page, quota, upload, conversion start, result polls and the Word export. Every reply but
// the export's is a JSON object with a text "status"; every refusal says why in "message".
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace sandbox {

class Accounts;
class LoginGuard;
class OcrPool;
class Sessions;
class UploadStore;
class WordExporter;

struct Services {
    Accounts& accounts;
    LoginGuard& logins;
    Sessions& sessions;
    UploadStore& uploads;
    OcrPool& ocr;
    WordExporter& exporter;
    std::size_t max_upload_bytes;
    // How long a conversion start waits for its conversion to end, so that a short one is
    // answered with its text at once instead of through a poll.
    std::chrono::milliseconds convert_answer_wait;
};

// Registers every route, the replies to unknown paths and wrong methods, and the JSON bodies of
// errors raised inside the HTTP library (a body too large, a malformed request).
void add_routes(httplib::Server& server, Services& services);

// The largest body that a request of that method to that path (without its query) may carry.
std::size_t body_bound(const Services& services,
                       const std::string& method,
                       const std::string& path);
// The reply to a request refused before it reached a route (status 400 to 505), worded as the
// routes word theirs.
void reply_refusal(httplib::Response& res, int status, std::size_t body_bound);

}  // namespace sandbox
