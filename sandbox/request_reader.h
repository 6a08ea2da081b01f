// One HTTP/1.1 request read from bytes as they come, each part held to a bound before it is kept:
// the request line and every header line, the header count and total, and the body by the bound
// of the route it goes to, whether it comes with a length or in chunks. A request past a bound is
// refused as soon as it passes it, with the status that says why.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace sandbox {

struct RequestBounds {
    std::size_t max_line_bytes = 8 * 1024;     // request line, each header line, chunk sizes
    std::size_t max_header_bytes = 64 * 1024;  // all header lines, trailers included
    std::size_t max_headers = 100;
};

// The largest body the route of that method and path (no query) takes.
using BodyBound = std::function<std::size_t(const std::string& method, const std::string& path)>;

class RequestReader {
public:
    enum class State {
        Head,     // request line and headers
        Body,     // the head is complete and valid; the body is being read
        Done,     // a whole request: see head() and body()
        Refused,  // see refusal()
    };

    RequestReader(RequestBounds bounds, BodyBound body_bound);

    // Takes bytes until the request is done or refused; returns how many it took (the rest
    // belongs to the next request on the connection).
    std::size_t feed(const char* data, std::size_t size);

    State state() const { return state_; }
    // The status of a refusal: 400, 411, 413, 414, 415, 417, 431, 501 or 505.
    int refusal() const { return refusal_; }
    // The bound of this request's body, known once the head is read.
    std::size_t body_bound() const { return body_bound_; }
    // The client waits for a go-ahead (Expect: 100-continue) before it sends the body.
    bool expects_continue() const { return expects_continue_; }
    // Whether any byte of a request has come: an idle keep-alive connection has none.
    bool started() const { return started_; }

    // The request as it is handed on: request line and headers with the body's framing replaced
    // by its length (no Transfer-Encoding, no Expect), and the body de-chunked.
    const std::string& head() const { return head_; }
    std::string& body() { return body_; }
    std::size_t body_bytes() const { return body_.size(); }

private:
    enum class Chunk { Size, Data, DataEnd, Trailer };

    bool take_line(const char*& at, const char* end, std::size_t bound, int status);
    void head_line();
    void request_line();
    void header_line();
    void head_complete();
    void body_bytes(const char*& at, const char* end);
    void chunked_bytes(const char*& at, const char* end);
    void chunk_size_line();
    void finish();
    void refuse(int status);

    RequestBounds bounds_;
    BodyBound bound_of_;
    State state_ = State::Head;
    int refusal_ = 0;
    bool started_ = false;

    std::string line_;
    bool line_done_ = false;
    std::string method_;
    std::string path_;
    std::string head_;
    std::size_t header_bytes_ = 0;
    std::size_t headers_ = 0;

    bool has_length_ = false;
    std::size_t length_ = 0;
    bool chunked_ = false;
    bool expects_continue_ = false;
    std::size_t body_bound_ = 0;
    std::string body_;
    Chunk chunk_ = Chunk::Size;
    std::size_t chunk_left_ = 0;
    bool after_cr_ = false;
};

}  // namespace sandbox
