/*
 * Plays a request held in memory through httplib's own processing and gathers what the library
 * writes as the reply's bytes, so routing works without a socket. The reply is then edited as text
 * to drop one header, and the library's wish to close is handed back with it. Refusals take a
 * second path, where a response object is spelled out by hand as a complete HTTP/1.1 message.
 */
#include "route_server.h"

namespace sandbox {
namespace {

// The request's bytes in, the reply's bytes out.
class MemoryStream final : public httplib::Stream {
public:
    // Both arguments are held by reference and must outlive the stream; answer() keeps it on its
    // own stack for one request.
    MemoryStream(const Incoming& request, std::string& out) : request_(request), out_(out) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        // Head and body read as one sequence, but a single read stops at their border. With a head
        // of 100 bytes and position 90, a read of 50 returns 10, and the next one starts at the
        // body's first byte.
        const std::string& from = position_ < request_.head.size() ? request_.head : request_.body;
        const std::size_t at =
            position_ < request_.head.size() ? position_ : position_ - request_.head.size();
        // Once the body is used up this is 0, which tells the library that the stream has ended.
        const std::size_t count = std::min(size, from.size() - at);
        from.copy(ptr, count, at);
        position_ += count;
        return static_cast<ssize_t>(count);
    }
    ssize_t write(const char* ptr, size_t size) override {
        out_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = request_.peer;
        port = request_.peer_port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = request_.local;
        port = request_.local_port;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

private:
    const Incoming& request_;
    std::string& out_;
    std::size_t position_ = 0;
};

const char* reason(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 417:
            return "Expectation Failed";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Error";
    }
}

// The library announces its own keep-alive policy (a few seconds, a few requests), which is not
// what the connections keep to; without the header a client keeps a connection as long as the
// server does.
void drop_keep_alive_header(std::string& reply) {
    static const std::string HEADER = "\r\nKeep-Alive:";
    const std::size_t head_end = reply.find("\r\n\r\n");
    // The leading line break in HEADER makes it match at the start of a line only, and the
    // comparison with head_end keeps the same text in a body from being cut.
    const std::size_t at = reply.find(HEADER);
    if (at == std::string::npos || at >= head_end)
        return;
    // Erases from the line break before the header up to the one that ends it, so one break
    // remains between its neighbours.
    reply.erase(at, reply.find("\r\n", at + HEADER.size()) - at);
}

}  // namespace

Outgoing RouteServer::answer(const Incoming& request) {
    Outgoing reply;
    MemoryStream stream(request, reply.bytes);
    bool closed = false;
    const bool written = process_request(stream, /*close_connection=*/false, closed, nullptr);
    drop_keep_alive_header(reply.bytes);
    // A failed run may have left half a reply, so it ends the connection as well.
    reply.close = closed || !written;
    return reply;
}

std::string closing_reply(const httplib::Response& res) {
    std::string bytes =
        "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
    for (const auto& [name, value] : res.headers)
        bytes += name + ": " + value + "\r\n";
    bytes += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n";
    return bytes + res.body;
}

}  // namespace sandbox
