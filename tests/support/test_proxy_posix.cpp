/*
 * Runs the CONNECT proxy on blocking POSIX sockets. An acceptor thread starts one thread per
 * client; that thread reads the request head, checks the login, connects to the target, records
 * the outcome, answers, and copies bytes both ways until one end closes. The threads share one
 * Impl: its mutex guards the recorded requests and the thread list, while the login, listener,
 * port and stop pipe are set before the acceptor starts and stay unchanged while threads run.
 * Stopping writes a byte into the pipe to wake the polls, then joins the acceptor before the
 * connections.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/test_proxy.h"

namespace snip::test {
namespace {

constexpr std::size_t MAX_HEAD_BYTES = 16u << 10;

// Encodes three bytes at a time as four letters: "Man" is 0x4D616E, whose 6-bit groups 19, 22, 5
// and 46 give "TWFu".
std::string base64(const std::string& text) {
    static const char* const ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(text[i]) << 16 |
                           static_cast<unsigned char>(text[i + 1]) << 8 |
                           static_cast<unsigned char>(text[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += ALPHABET[(v >> shift) & 63];
    }
    // One or two bytes left over are padded with '=' to a group of four: "M" gives "TQ==" and "Ma"
    // gives "TWE=".
    if (i < text.size()) {
        unsigned v = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size())
            v |= static_cast<unsigned char>(text[i + 1]) << 8;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += i + 1 < text.size() ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a write to a closed peer into an error return; otherwise SIGPIPE would by default end the
// test process.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Starts at the first line break, which skips the request line, and lowers each name before
// comparing, so `lower_name` must be in lower case already. The first match wins; a missing header
// and an empty one both give an empty string.
std::string header_value(const std::string& head, const std::string& lower_name) {
    std::size_t start = head.find("\r\n");
    while (start != std::string::npos && start + 2 < head.size()) {
        const std::size_t end = head.find("\r\n", start + 2);
        const std::string line = head.substr(start + 2, end - start - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name == lower_name) {
                const auto value = line.find_first_not_of(' ', colon + 1);
                return value == std::string::npos ? std::string() : line.substr(value);
            }
        }
        start = end;
    }
    return {};
}

// A connected socket to host:port, loopback only; -1 when it can't be had.
int connect_to(const std::string& target) {
    const auto colon = target.rfind(':');
    if (colon == std::string::npos)
        return -1;
    std::string host = target.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;  // no name lookups leave the machine
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), target.substr(colon + 1).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    if (found->ai_family == AF_INET &&
        reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
        fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

}  // namespace

struct TestProxy::Impl {
    std::optional<Login> login;
    int listener = -1;
    int stop_pipe[2] = {-1, -1};  // written once when the proxy stops; every poll watches it
    int port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    std::vector<ProxyRequest> requests;
    std::list<std::thread> connections;

    void accept_loop();
    void serve(int client);
    void relay(int client, int upstream) const;
    // Waits until `fd` is readable; false when the proxy stops first.
    bool readable(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0)
            if (errno != EINTR)
                return false;
        // The stop byte is never read, so the pipe stays readable and later polls in other threads
        // see it too. A hang-up or error on `fd` also returns true, and the caller's next call on
        // it reports the failure.
        return !(fds[1].revents & POLLIN);
    }
    int record(ProxyRequest request) {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(std::move(request));
        return requests.back().answer;
    }
};

TestProxy::TestProxy(std::optional<Login> login) : impl_(std::make_unique<Impl>()) {
    impl_->login = std::move(login);
    if (::pipe2(impl_->stop_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("test proxy: no pipe");
    impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // sin_port stays 0, so the kernel picks a free port, which getsockname then writes back into
    // `address`.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (impl_->listener < 0 ||
        ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl_->listener, 16) != 0 ||
        ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("test proxy: cannot listen");
    impl_->port = ntohs(address.sin_port);
    // Started last, as the loop uses the pipe and the listener. It holds the plain Impl pointer,
    // which stays valid because the destructor joins the thread before impl_ is released.
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

// The descriptors are closed only after the joins: a thread still polling a closed number could
// end up watching an unrelated file that was given the same one.
TestProxy::~TestProxy() {
    const char stop = 's';
    [[maybe_unused]] const ssize_t written = ::write(impl_->stop_pipe[1], &stop, 1);
    impl_->acceptor.join();
    // No connection starts any more: the list is complete.
    for (std::thread& connection : impl_->connections)
        connection.join();
    ::close(impl_->listener);
    ::close(impl_->stop_pipe[0]);
    ::close(impl_->stop_pipe[1]);
}

int TestProxy::port() const {
    return impl_->port;
}

std::vector<ProxyRequest> TestProxy::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

void TestProxy::Impl::accept_loop() {
    while (readable(listener)) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex);
        // The thread owns `client` and closes it whichever way serve returns. Finished threads
        // stay in the list until the destructor joins them.
        connections.emplace_back([this, client] {
            serve(client);
            ::close(client);
        });
    }
}

void TestProxy::Impl::serve(int client) {
    // One CONNECT per connection; a 407 closes it, as a client then comes back with a login.
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        // The size is tested before each read, so a head can grow to 16384 + 4096 = 20480 bytes
        // before it is given up without an answer.
        if (head.size() > MAX_HEAD_BYTES || !readable(client))
            return;
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    ProxyRequest request;
    request.authorization = header_value(head, "proxy-authorization");
    const std::string line = head.substr(0, head.find("\r\n"));
    if (line.rfind("CONNECT ", 0) != 0) {
        record(request);
        const char refusal[] = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
        send_all(client, refusal, sizeof refusal - 1);
        return;
    }
    request.target = line.substr(8, line.find(' ', 8) - 8);
    // The whole header value is compared, so the scheme must be spelled exactly "Basic" with one
    // space after it.
    if (login && request.authorization != "Basic " + base64(login->user + ":" + login->password)) {
        request.answer = 407;
        record(request);
        const char refusal[] =
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
            "realm=\"test\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send_all(client, refusal, sizeof refusal - 1);
        return;
    }
    const int upstream = connect_to(request.target);
    request.answer = upstream < 0 ? 502 : 200;
    // Recorded before the answer is sent, so a test whose client has seen the answer finds the
    // request in requests().
    record(request);
    if (upstream < 0) {
        const char refusal[] =
            "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send_all(client, refusal, sizeof refusal - 1);
        return;
    }
    const char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (send_all(client, established, sizeof established - 1))
        relay(client, upstream);
    ::close(upstream);
}

void TestProxy::Impl::relay(int client, int upstream) const {
    char buffer[16384];
    for (;;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[2].revents & POLLIN)
            return;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // After a hang-up recv still hands over what is buffered, and returns 0 only at the
            // end. `1 - i` picks the opposite socket. The end of either stream ends the tunnel in
            // both directions.
            const ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (got <= 0 || !send_all(fds[1 - i].fd, buffer, static_cast<std::size_t>(got)))
                return;
        }
    }
}

int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace snip::test
