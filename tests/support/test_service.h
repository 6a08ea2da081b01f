// A real HTTPS service on 127.0.0.1 for tests: every reply is scripted per test, every request
// is recorded. It stands in for the web service, a peer outside the program.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/test_ca.h"

namespace snip::test {

struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Set-Cookie", "a=b; Path=/"}
    std::chrono::milliseconds delay{0};  // before answering; cut short when the service stops
    bool drop = false;  // send the headers, then close the connection without the body
    // The body is `body` this many times over, made piece by piece as it is sent, so that a
    // reply of hundreds of MiB costs the test process no memory.
    std::size_t repeat = 1;
    // Close the connection once this many bytes of the body are sent.
    std::size_t cut_after = static_cast<std::size_t>(-1);

    static ScriptedReply json(std::string body, int status = 200) {
        ScriptedReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static ScriptedReply html(std::string body, int status = 200) {
        ScriptedReply r = json(std::move(body), status);
        r.content_type = "text/html; charset=utf-8";
        return r;
    }
    ScriptedReply& cookie(const std::string& set_cookie) {
        headers.emplace_back("Set-Cookie", set_cookie);
        return *this;
    }
    ScriptedReply& after(std::chrono::milliseconds wait) {
        delay = wait;
        return *this;
    }
};

// How the service reads request bodies under PACED_PREFIX: the first `paced_bytes` at most at
// `bytes_per_second` (0: no limit), the rest as fast as it comes; and nothing more after
// `stop_after` bytes until the service is reset or stops.
struct ReadPace {
    std::size_t bytes_per_second = 0;
    std::size_t paced_bytes = static_cast<std::size_t>(-1);
    std::size_t stop_after = static_cast<std::size_t>(-1);
};

struct RecordedPart {
    std::string name;
    std::string file_name;
    std::string content_type;
    std::string content;
};

struct RecordedRequest {
    std::string method;
    std::string path;                                 // decoded
    std::string target;                               // as the client sent it, query included
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::map<std::string, std::string> cookies;       // from the Cookie header
    std::string body;
    std::vector<RecordedPart> parts;  // of a multipart form body, in order
    int remote_port = 0;

    std::string header(const std::string& lower_name) const;
};

class TestService {
public:
    // port 0: any free port.
    explicit TestService(int port = 0);
    ~TestService();
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    std::string base_url() const;
    const std::string& ca_file() const;
    int port() const;

    // The same reply to every request of that method and path.
    void reply(const std::string& method, const std::string& path, ScriptedReply reply);
    // Successive replies; the last one repeats.
    void reply_sequence(const std::string& method,
                        const std::string& path,
                        std::vector<ScriptedReply> replies);
    void reply_with(const std::string& method,
                    const std::string& path,
                    std::function<ScriptedReply(const RecordedRequest&)> handler);

    // Forgets scripts and records; releases replies and paced reads that are still waiting.
    void reset();

    // POSTs to paths under PACED_PREFIX have their body read as `pace` says (recorded whole in
    // `body`, multipart or not), then get their scripted reply. Until reset.
    static constexpr const char* PACED_PREFIX = "/paced/";
    void pace_reading(ReadPace pace);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path) const;
    // Distinct client connections seen since the last reset.
    size_t connection_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace snip::test
