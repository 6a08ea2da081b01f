// The sandbox's HTTPS connections: the listening socket, the TLS handshakes and the reading of
// requests, all on one poll() thread with a deadline for each, and a few workers that are only
// ever given whole, bounded requests. A client that is slow or sends nothing holds a socket for
// a while, never a worker, and the connections one peer may hold are capped, so a flood of them
// cannot keep anyone else's login waiting.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "request_reader.h"
#include "result.h"

namespace sandbox {

struct ConnectionLimits {
    std::size_t max_connections = 256;
    // A peer at its cap that opens one more loses its oldest connection that waits for a
    // request (or a handshake), so that a new one of its own, such as a login, is still read.
    std::size_t max_per_peer = 32;
    std::chrono::milliseconds handshake_time{10'000};
    // From the end of the handshake or of the last reply: to the end of the request's head (an
    // idle keep-alive connection is closed then too), and to the end of its body.
    std::chrono::milliseconds head_time{10'000};
    std::chrono::milliseconds request_time{60'000};
    std::chrono::milliseconds reply_time{60'000};
    // After a refusal the rest of what the client sends is read and dropped this long, so that it
    // hears the refusal instead of a reset.
    std::chrono::milliseconds linger_time{2'000};
    // Bodies past their first free_body_bytes (uploads) held at once, over all connections: when
    // they are all taken, big bodies wait (their deadline running) while small ones, logins
    // among them, are still read.
    std::size_t free_body_bytes = 64 * 1024;
    std::size_t held_body_bytes = std::size_t{256} << 20;
    // Threads that answer whole requests; a connection holds none while it is read or written.
    std::size_t workers = 16;
    RequestBounds request;
};

struct Incoming {
    std::string head;  // request line and headers, with Content-Length
    std::string body;
    std::string peer;
    int peer_port = 0;
    std::string local;
    int local_port = 0;
};

struct Outgoing {
    std::string bytes;
    bool close = false;  // the connection ends after this reply
};

struct RequestHandling {
    BodyBound body_bound;
    // Runs on a worker.
    std::function<Outgoing(const Incoming&)> answer;
    // The reply to a request refused by its status (a body bound for 413), with what was sent.
    std::function<std::string(int status, std::size_t body_bound, const std::string& peer)> refuse;
};

class Connections {
public:
    // Binds the address; `tls` is owned from here on. Port 0: any free port.
    static Result<std::unique_ptr<Connections>> listen(const std::string& host,
                                                       int port,
                                                       SSL_CTX* tls,
                                                       ConnectionLimits limits,
                                                       RequestHandling handling);
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    int port() const { return port_; }
    void start();
    // Stops accepting, drops every connection (a request being read too) and joins the threads
    // once the workers' requests are answered. Idempotent.
    void stop();

private:
    struct Connection;
    using Clock = std::chrono::steady_clock;

    Connections() = default;
    void run();
    void work();
    void accept_all(int listener);
    bool make_room(const std::string& peer);
    void remove(std::uint64_t id);
    void step(Connection& c);
    void handshake(Connection& c);
    void begin_request(Connection& c);
    void read_request(Connection& c);
    void take(Connection& c, const char* data, std::size_t size);
    void refuse(Connection& c, int status);
    void send(Connection& c, std::string bytes, int after);
    void write_reply(Connection& c);
    void start_closing(Connection& c);
    void drain(Connection& c);
    void collect_answers();
    void hold(Connection& c, std::size_t body_bytes);
    Clock::time_point deadline(const Connection& c) const;

    ConnectionLimits limits_;
    RequestHandling handling_;
    SSL_CTX* tls_ = nullptr;
    std::vector<int> listeners_;
    // Out of descriptors, accepting waits until then instead of polling a listener that stays
    // readable (which would spin).
    Clock::time_point accept_again_{};
    int port_ = 0;
    int wake_read_ = -1;
    int wake_write_ = -1;

    // Owned by the poll thread.
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    std::map<std::string, std::size_t> per_peer_;
    std::uint64_t next_id_ = 1;
    std::size_t held_ = 0;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::deque<std::pair<std::uint64_t, Incoming>> requests_;
    std::vector<std::pair<std::uint64_t, Outgoing>> answers_;
    bool stopping_ = false;

    std::atomic<bool> stop_{false};
    std::thread poller_;
    std::vector<std::thread> workers_;
};

}  // namespace sandbox
