/*
 * One poll thread owns the TLS connections and moves each through its phases, while worker threads
 * compute the replies. A complete request goes to the workers through requests_ under its
 * connection's id, and the reply comes back through answers_; a byte in the wake pipe then ends
 * the poll thread's wait. mutex_ guards these two queues and stopping_. The connections need no
 * lock, because no worker touches them. listen() comes first, then start(); stop() ends the poll
 * thread before the workers.
 */
#include "connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

namespace sandbox {

namespace {

// With 64 rounds a turn, one connection reads at most 64 * 16 KiB = 1 MiB before the others are
// served.
constexpr std::size_t READ_BYTES = 16 * 1024;
// Reads (or writes) one connection makes in a row before the others get their turn.
constexpr int ROUNDS_PER_TURN = 64;
constexpr std::size_t WRITE_BYTES = std::size_t{1} << 20;
const char* const CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";

// What follows once the output is written: a fresh request, the rest of the body after a 100
// Continue, or the closing of the connection.
enum After { NEXT_REQUEST, SAME_REQUEST, CLOSE };

// The numeric flags avoid a name lookup, which would block the poll thread. On failure the text is
// empty and `*port` stays as it was.
std::string numeric_host(const sockaddr* address, socklen_t size, int* port) {
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (getnameinfo(address, size, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    if (port)
        *port = std::atoi(service);
    return host;
}

}  // namespace

// The usual round is Reading, Answering, Writing and back to Reading. A refusal or a 100 Continue
// goes from Reading straight to Writing, and Closing leads only to removal.
enum class Phase { Handshake, Reading, Answering, Writing, Closing };

struct Connections::Connection {
    std::uint64_t id = 0;
    int fd = -1;
    SSL* ssl = nullptr;
    std::string peer;
    int peer_port = 0;
    std::string local;
    int local_port = 0;
    Phase phase = Phase::Handshake;
    // The events asked of poll(). Zero while paused, when poll() still reports errors and hangups.
    short wants = POLLIN;
    bool again = false;  // has bytes that poll() would not show (TLS buffers, leftovers)
    bool dead = false;
    bool paused = false;   // waits for room among the held bodies
    std::size_t held = 0;  // of the held bodies' bytes
    // Ends the Handshake, Writing and Closing phases. Reading goes by the two times below, set
    // once per request, so a client that trickles bytes gains no time.
    Clock::time_point phase_end;
    Clock::time_point head_end;
    Clock::time_point request_end;
    std::unique_ptr<RequestReader> reader;
    std::string unread;  // bytes past the request, the start of the next one
    bool continued = false;
    std::string out;
    std::size_t sent = 0;
    int after = CLOSE;

    // SSL_set_fd leaves the socket open when the SSL is freed, so it is closed here, after the SSL
    // that uses it.
    ~Connection() {
        if (ssl)
            SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
    }
};

Result<std::unique_ptr<Connections>> Connections::listen(const std::string& host,
                                                         int port,
                                                         SSL_CTX* tls,
                                                         ConnectionLimits limits,
                                                         RequestHandling handling) {
    std::unique_ptr<Connections> self(new Connections());
    // Takes over the caller's reference: the destructor frees the context, also when this function
    // fails further down.
    self->tls_ = tls;
    self->limits_ = limits;
    self->handling_ = std::move(handling);
    // A write may then finish in part, and a repeated write may come from a buffer at another
    // address.
    SSL_CTX_set_mode(tls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0)
        return Failure{"cannot resolve " + host};
    // Stops at the first address that can be bound, so a name that resolves to both IPv6 and IPv4
    // is served on one of them.
    for (addrinfo* a = found; a && self->listeners_.empty(); a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            ::close(fd);
            continue;
        }
        // Reads the port back from the socket, because for port 0 the system picks one.
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
        numeric_host(reinterpret_cast<sockaddr*>(&bound), size, &self->port_);
        self->listeners_.push_back(fd);
    }
    freeaddrinfo(found);
    if (self->listeners_.empty())
        return Failure{"cannot listen on " + host + ":" + service +
                       " (is another program using it?)"};
    int wake[2];
    // Neither end blocks. A write to a full pipe fails without harm, as the bytes already in it
    // will wake the poll thread.
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0)
        return Failure{std::string("cannot make a pipe: ") + std::strerror(errno)};
    self->wake_read_ = wake[0];
    self->wake_write_ = wake[1];
    return self;
}

Connections::~Connections() {
    stop();
    for (int fd : listeners_)
        ::close(fd);
    if (wake_read_ >= 0)
        ::close(wake_read_);
    if (wake_write_ >= 0)
        ::close(wake_write_);
    SSL_CTX_free(tls_);
}

void Connections::start() {
    if (poller_.joinable())
        return;
    for (std::size_t i = 0; i < std::max<std::size_t>(1, limits_.workers); ++i)
        workers_.emplace_back([this] { work(); });
    poller_ = std::thread([this] { run(); });
}

void Connections::stop() {
    // The poll thread goes first, so no new requests arrive while the workers end. A worker in the
    // middle of an answer finishes it, and its wake byte still has an open pipe, which the
    // destructor closes after this. A second call finds nothing left to join.
    stop_ = true;
    if (wake_write_ >= 0)
        (void)!::write(wake_write_, "x", 1);
    if (poller_.joinable())
        poller_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        requests_.clear();
    }
    work_ready_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
    for (int fd : listeners_)
        ::close(fd);
    listeners_.clear();
}

// ---- the workers
// ---------------------------------------------------------------------------------

void Connections::work() {
    for (;;) {
        std::pair<std::uint64_t, Incoming> request;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_ready_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
            // Checked before the queue, so requests still waiting at a stop are dropped
            // unanswered.
            if (stopping_)
                return;
            request = std::move(requests_.front());
            requests_.pop_front();
        }
        // Runs without the lock, so several workers can be in here at once and the handler must
        // allow for that.
        Outgoing reply = handling_.answer(request.second);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            answers_.emplace_back(request.first, std::move(reply));
        }
        (void)!::write(wake_write_, "x", 1);
    }
}

// ---- the poll thread
// -----------------------------------------------------------------------------

Connections::Clock::time_point Connections::deadline(const Connection& c) const {
    // While the head is incomplete its shorter wait applies, which also ends a kept-alive
    // connection that sends nothing more; from the body on, the time for the whole request counts.
    if (c.phase == Phase::Reading)
        return c.reader->state() == RequestReader::State::Head ? c.head_end : c.request_end;
    return c.phase_end;
}

void Connections::run() {
    std::vector<pollfd> polled;
    std::vector<std::uint64_t> ids;
    while (!stop_) {
        polled.clear();
        ids.clear();
        polled.push_back({wake_read_, POLLIN, 0});
        Clock::time_point next = Clock::now() + std::chrono::seconds(10);
        // After the process ran out of descriptors or memory the listeners are left out for a
        // while. The waiting client would otherwise make poll() return at once, over and over.
        if (Clock::now() >= accept_again_)
            for (int fd : listeners_)
                polled.push_back({fd, POLLIN, 0});
        else
            next = accept_again_;
        const std::size_t first_connection = polled.size();
        bool again = false;
        for (const auto& [id, c] : connections_) {
            // A connection with a worker has no deadline and isn't polled, so a client that leaves
            // is noticed only when its reply is written.
            if (c->phase == Phase::Answering)
                continue;
            polled.push_back({c->fd, c->wants, 0});
            ids.push_back(id);
            next = std::min(next, deadline(*c));
            again = again || c->again;
        }
        // Rounded up: with 0.3 ms left, rounding down would give a timeout of 0 and a busy loop
        // until the deadline.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
        const int timeout = again ? 0 : static_cast<int>(std::max<long long>(0, wait.count()));
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR)
            break;
        if (stop_)
            break;
        if (polled[0].revents) {
            // The pipe is emptied before the answers are taken. A worker queues its answer first
            // and writes its byte after, so an answer that misses this round leaves a byte for the
            // next.
            char drained[64];
            while (::read(wake_read_, drained, sizeof drained) > 0) {
            }
            collect_answers();
        }
        for (std::size_t i = 1; i < first_connection; ++i)
            if (polled[i].revents)
                accept_all(polled[i].fd);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // Accepting above may have removed connections to make room, so each is looked up
            // again by id.
            const auto found = connections_.find(ids[i]);
            if (found == connections_.end())
                continue;
            Connection& c = *found->second;
            const short events = polled[first_connection + i].revents;
            // A paused connection reads nothing, so stepping it would never notice the hangup, and
            // poll() would keep reporting it without a wait.
            if (c.paused && (events & (POLLERR | POLLHUP)))
                c.dead = true;
            else if (events || c.again) {
                c.again = false;
                step(c);
            }
            // Checked even after progress was made. Answering is left out because its phase_end is
            // a leftover of an earlier phase.
            if (!c.dead && c.phase != Phase::Answering && Clock::now() >= deadline(c))
                c.dead = true;
            if (c.dead)
                remove(c.id);
        }
    }
    while (!connections_.empty())
        remove(connections_.begin()->first);
}

void Connections::collect_answers() {
    std::vector<std::pair<std::uint64_t, Outgoing>> answers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapped out so that the workers aren't held up by the lock during the TLS writes below.
        answers.swap(answers_);
    }
    for (auto& [id, reply] : answers) {
        const auto found = connections_.find(id);
        if (found == connections_.end())
            continue;
        Connection& c = *found->second;
        // The request's body counted against the shared limit until its answer came.
        hold(c, 0);
        send(c, std::move(reply.bytes), reply.close ? CLOSE : NEXT_REQUEST);
        if (c.dead)
            remove(id);
    }
}

void Connections::accept_all(int listener) {
    for (;;) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &size,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Pauses accepting for a tenth of a second. Other errors, such as an empty queue, just
            // end the loop until poll() reports the listener again.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                accept_again_ = Clock::now() + std::chrono::milliseconds(100);
            return;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->peer = numeric_host(reinterpret_cast<sockaddr*>(&address), size, &c->peer_port);
        if (!make_room(c->peer))
            continue;  // closes the socket
        sockaddr_storage local{};
        socklen_t local_size = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size);
        c->local = numeric_host(reinterpret_cast<sockaddr*>(&local), local_size, &c->local_port);
        const int yes = 1;  // no Nagle wait between a reply's head and body
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        c->ssl = SSL_new(tls_);
        if (!c->ssl || SSL_set_fd(c->ssl, fd) != 1)
            continue;
        SSL_set_accept_state(c->ssl);
        // Ids only go up, so a late answer can't reach a newer connection, as it could with reused
        // descriptor numbers, and a lower id means an older connection.
        c->id = next_id_++;
        c->phase_end = Clock::now() + limits_.handshake_time;
        // Counted only once nothing more can fail, so each decrement in remove() matches one
        // increment here.
        ++per_peer_[c->peer];
        connections_.emplace(c->id, std::move(c));
    }
}

// Room for one more connection of that peer, made by closing the longest waiting connection
// that has no request with a worker: the peer's own when it is at its cap, anyone's when all
// are taken. False when there is none to close.
bool Connections::make_room(const std::string& peer) {
    const auto close_oldest_waiting = [this](const std::string* of_peer) {
        const Connection* oldest = nullptr;
        // Lower ranks are closed first, and within a rank the lowest id: a closing connection 9
        // goes before an idle connection 3. Rank 3, being answered or written to, is never chosen.
        auto rank = [](const Connection& c) {
            if (c.phase == Phase::Closing)
                return 0;
            if (c.phase == Phase::Handshake || (c.phase == Phase::Reading && !c.reader->started()))
                return 1;
            return c.phase == Phase::Reading ? 2 : 3;
        };
        for (const auto& [id, c] : connections_) {
            if ((of_peer && c->peer != *of_peer) || rank(*c) == 3)
                continue;
            if (!oldest ||
                std::make_tuple(rank(*c), c->id) < std::make_tuple(rank(*oldest), oldest->id))
                oldest = c.get();
        }
        if (!oldest)
            return false;
        remove(oldest->id);
        return true;
    };
    const auto held = per_peer_.find(peer);
    if (held != per_peer_.end() && held->second >= limits_.max_per_peer &&
        !close_oldest_waiting(&peer))
        return false;
    return connections_.size() < limits_.max_connections || close_oldest_waiting(nullptr);
}

void Connections::remove(std::uint64_t id) {
    const auto found = connections_.find(id);
    if (found == connections_.end())
        return;
    const auto held = per_peer_.find(found->second->peer);
    if (held != per_peer_.end() && --held->second == 0)
        per_peer_.erase(held);
    // Gives back its share of the held bytes before it is gone, which may let paused connections
    // go on. The caller's reference to the connection is dead after the erase.
    hold(*found->second, 0);
    connections_.erase(found);
}

// Counts only what goes beyond the free allowance: with 1000 free bytes, a body of 1500 counts as
// 500 and one of 800 as 0. held_ stays the sum of the connections' shares.
void Connections::hold(Connection& c, std::size_t body_bytes) {
    const std::size_t counted =
        body_bytes > limits_.free_body_bytes ? body_bytes - limits_.free_body_bytes : 0;
    const bool released = counted < c.held;
    held_ = held_ - c.held + counted;
    c.held = counted;
    // Paused connections wake only when bytes were given back and the total is under the limit
    // again. They are marked `again` because TLS may already hold decrypted bytes that poll()
    // can't see.
    if (!released || held_ >= limits_.held_body_bytes)
        return;
    for (auto& [id, other] : connections_) {
        if (other->paused) {
            other->paused = false;
            other->wants = POLLIN;
            other->again = true;
        }
    }
}

void Connections::step(Connection& c) {
    switch (c.phase) {
        case Phase::Handshake:
            return handshake(c);
        case Phase::Reading:
            return read_request(c);
        case Phase::Writing:
            return write_reply(c);
        case Phase::Closing:
            return drain(c);
        case Phase::Answering:
            return;
    }
}

// Sets what `c` waits for after an operation of OpenSSL that returned `result`; false when the
// connection is over.
static bool wait_for_tls(SSL* ssl, int result, short& wants) {
    switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_WANT_READ:
            wants = POLLIN;
            return true;
        case SSL_ERROR_WANT_WRITE:
            wants = POLLOUT;
            return true;
        default:
            // OpenSSL's error queue belongs to the thread, so an error left in it would spoil
            // SSL_get_error for the next connection.
            ERR_clear_error();
            return false;
    }
}

void Connections::handshake(Connection& c) {
    const int result = SSL_do_handshake(c.ssl);
    if (result == 1)
        return begin_request(c);
    c.dead = !wait_for_tls(c.ssl, result, c.wants);
}

void Connections::begin_request(Connection& c) {
    c.phase = Phase::Reading;
    c.reader = std::make_unique<RequestReader>(limits_.request, handling_.body_bound);
    c.continued = false;
    const Clock::time_point now = Clock::now();
    c.head_end = now + limits_.head_time;
    c.request_end = now + limits_.request_time;
    c.wants = POLLIN;
    c.again = true;  // a pipelined request, or one that TLS holds already
}

void Connections::read_request(Connection& c) {
    if (!c.unread.empty()) {
        // Moved to a local first, since take() writes new leftovers to c.unread while it still
        // reads from this data.
        const std::string unread = std::move(c.unread);
        c.unread.clear();
        take(c, unread.data(), unread.size());
    }
    char buffer[READ_BYTES];
    for (int round = 0; c.phase == Phase::Reading && !c.dead; ++round) {
        if (round == ROUNDS_PER_TURN) {
            // TLS may hold more bytes although the socket looks empty, so the next turn must come
            // without waiting for poll().
            c.again = true;
            return;
        }
        // Only bodies that have used up the free allowance stop here; heads and small bodies still
        // get through when the limit is reached.
        if (held_ >= limits_.held_body_bytes && c.reader->body_bytes() >= limits_.free_body_bytes) {
            c.paused = true;
            c.wants = 0;
            return;
        }
        const int got = SSL_read(c.ssl, buffer, sizeof buffer);
        if (got <= 0) {
            c.dead = !wait_for_tls(c.ssl, got, c.wants);
            return;
        }
        take(c, buffer, static_cast<std::size_t>(got));
    }
}

void Connections::take(Connection& c, const char* data, std::size_t size) {
    RequestReader& reader = *c.reader;
    const std::size_t used = reader.feed(data, size);
    switch (reader.state()) {
        case RequestReader::State::Head:
            return;
        case RequestReader::State::Body:
            hold(c, reader.body_bytes());
            // Sent once, and only when the head was accepted and body bytes are still missing; a
            // refused request gets its final status instead.
            if (reader.expects_continue() && !c.continued) {
                c.continued = true;
                send(c, CONTINUE, SAME_REQUEST);
            }
            return;
        case RequestReader::State::Refused:
            hold(c, 0);
            return refuse(c, reader.refusal());
        case RequestReader::State::Done:
            break;
    }
    // If 300 bytes came and the request took 120, the other 180 are kept for the next request.
    c.unread.assign(data + used, size - used);
    Incoming request{reader.head(), std::move(reader.body()), c.peer, c.peer_port, c.local,
                     c.local_port};
    c.reader.reset();
    // From here to the answer the connection rests. The worker gets the request and the id, not
    // the connection.
    c.phase = Phase::Answering;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.emplace_back(c.id, std::move(request));
    }
    work_ready_.notify_one();
}

void Connections::refuse(Connection& c, int status) {
    const std::size_t bound = c.reader ? c.reader->body_bound() : 0;
    send(c, handling_.refuse(status, bound, c.peer), CLOSE);
}

void Connections::send(Connection& c, std::string bytes, int after) {
    c.out = std::move(bytes);
    c.sent = 0;
    c.after = after;
    c.phase = Phase::Writing;
    c.phase_end = Clock::now() + limits_.reply_time;
    // Tries at once, as the socket is usually writable. The whole reply may go out here, leaving
    // `c` in its next phase on return.
    write_reply(c);
}

void Connections::write_reply(Connection& c) {
    for (int round = 0; c.sent < c.out.size(); ++round) {
        if (round == ROUNDS_PER_TURN) {
            // No `again` is needed as in reading: poll() reports a writable socket by itself.
            c.wants = POLLOUT;
            return;
        }
        const std::size_t size = std::min(c.out.size() - c.sent, WRITE_BYTES);
        const int wrote = SSL_write(c.ssl, c.out.data() + c.sent, static_cast<int>(size));
        if (wrote <= 0) {
            c.dead = !wait_for_tls(c.ssl, wrote, c.wants);
            return;
        }
        c.sent += static_cast<std::size_t>(wrote);
    }
    // The swap frees the memory, which clear() would keep for as long as the connection lives.
    std::string().swap(c.out);
    switch (c.after) {
        case NEXT_REQUEST:
            return begin_request(c);
        case SAME_REQUEST:
            // The reader and its deadlines stay, so a 100 Continue doesn't extend the time for the
            // request.
            c.phase = Phase::Reading;
            c.wants = POLLIN;
            c.again = true;
            return;
        default:
            return start_closing(c);
    }
}

void Connections::start_closing(Connection& c) {
    // Sends the TLS end notice without waiting for the client's. The socket isn't closed yet,
    // because closing it with unread input makes TCP send a reset, which can destroy a reply still
    // on its way.
    SSL_shutdown(c.ssl);
    ERR_clear_error();
    ::shutdown(c.fd, SHUT_WR);
    c.reader.reset();
    std::string().swap(c.unread);
    c.phase = Phase::Closing;
    c.phase_end = Clock::now() + limits_.linger_time;
    c.wants = POLLIN;
}

void Connections::drain(Connection& c) {
    char buffer[READ_BYTES];
    for (int round = 0; round < ROUNDS_PER_TURN; ++round) {
        // Reads below TLS and discards the bytes, until the client closes its side or the linger
        // time runs out.
        const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (got <= 0) {
            c.dead = true;
            return;
        }
    }
    c.again = true;
}

}  // namespace sandbox
