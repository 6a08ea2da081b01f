// Hostile clients against a running sandbox: requests past every bound refused with their
// status while the server's memory stays put, connections that send nothing or drip their
// head closed at their deadline, and a login still answered while one peer floods the port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "accounts.h"
#include "sandbox_fixture.h"
#include "service/account.h"

namespace sandbox::test {
namespace {

using namespace std::chrono_literals;

// A generous bound on every wait of the raw client, so that a fault fails the test instead of
// hanging it.
constexpr int WAIT_MS = 20'000;

// A client on a socket of its own, from a loopback address of choice, with TLS or without.
class RawClient {
public:
    RawClient(int port, const char* source, bool tls) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const timeval limit{WAIT_MS / 1000, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            return;
        if (!tls) {
            connected_ = true;
            return;
        }
        context_ = SSL_CTX_new(TLS_client_method());
        // TLS 1.2: no session tickets come after the handshake, so the first bytes that come
        // back are the reply.
        SSL_CTX_set_max_proto_version(context_, TLS1_2_VERSION);
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, fd_);
        connected_ = SSL_connect(ssl_) == 1;
    }
    ~RawClient() {
        if (ssl_)
            SSL_free(ssl_);
        if (context_)
            SSL_CTX_free(context_);
        close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }

    bool send(const std::string& bytes) {
        return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
    }

    // Sends `head`, then what `more` gives until the server answers (or `most` bytes are out),
    // and gives the status of the answer, 0 for none.
    int send_until_answered(const std::string& head,
                            const std::function<std::string()>& more,
                            std::size_t most) {
        if (!send(head))
            return status();
        for (std::size_t sent = 0; sent < most;) {
            pollfd p{fd_, POLLIN | POLLOUT, 0};
            if (poll(&p, 1, WAIT_MS) <= 0 || (p.revents & POLLIN) || SSL_pending(ssl_) > 0)
                break;
            const std::string bytes = more();
            if (!send(bytes))
                break;
            sent += bytes.size();
        }
        return status();
    }

    // The status of the reply: 0 when the connection ends without one, -1 when nothing comes
    // within the wait.
    int status() {
        std::string got;
        char buffer[4096];
        while (got.find("\r\n") == std::string::npos) {
            errno = 0;
            const int n = ssl_ ? SSL_read(ssl_, buffer, sizeof buffer)
                               : static_cast<int>(recv(fd_, buffer, sizeof buffer, 0));
            if (n <= 0)
                return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(got.c_str() + 9) : 0;
    }

    bool ended_by_server() { return status() == 0; }

    // The head of the reply, empty when none comes.
    std::string reply_head() {
        std::string got;
        char buffer[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n <= 0)
                return {};
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got.substr(0, got.find("\r\n\r\n") + 2);
    }

private:
    int fd_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    bool connected_ = false;
};

// The high-water mark of this process's memory, the sandbox's included, from its reset on.
class MemoryPeak {
public:
    MemoryPeak() {
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = peak();
    }
    std::size_t growth() const { return peak() - start_; }

private:
    static std::size_t peak() {
        std::ifstream status("/proc/self/status");
        std::string word;
        std::size_t kib = 0;
        while (status >> word)
            if (word == "VmHWM:" && status >> kib)
                break;
        return kib * 1024;
    }
    std::size_t start_ = 0;
};

class ConnectionsTest : public SandboxTest {
protected:
    void start_hardened(ConnectionLimits limits = {}) {
        SandboxOptions options;
        options.max_upload_bytes = std::size_t{1} << 20;
        options.connections = limits;
        start_with_scripted_ocr(options);
    }
    RawReply login() {
        snip::service::HttpSession device(device_options());
        return post_json(device, url("/users/api/login/"),
                         {{"username", DEMO_USERNAME}, {"password", DEMO_PASSWORD}});
    }
};

std::function<std::string()> repeat(std::string bytes) {
    return [bytes = std::move(bytes)] { return bytes; };
}

TEST_F(ConnectionsTest, RequestsPastTheirBoundsAreRefusedWithoutTheServerHoldingThem) {
    start_hardened();
    const std::string chunk = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
    const auto chunked_post = [](const std::string& path) {
        return "POST " + path + " HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
    };
    const std::string gzip_head =
        "POST /users/api/login/ HTTP/1.1\r\nHost: a\r\nContent-Encoding: gzip\r\n"
        "Content-Length: 61440\r\n\r\n";
    const struct {
        const char* name;
        std::string head;
        std::function<std::string()> more;
        int status;
    } cases[] = {
        {"request line without end", "GET /", repeat(std::string(0x4000, 'a')), 414},
        {"header line without end", "GET / HTTP/1.1\r\nX-Long: ", repeat(std::string(0x4000, 'a')),
         431},
        {"header lines without end", "GET /users/api/check_session/ HTTP/1.1\r\n",
         repeat("X-Filler: " + std::string(8000, 'h') + "\r\n"), 431},
        {"chunks past the login's bound", chunked_post("/users/api/login/"), repeat(chunk), 413},
        {"chunks past the upload bound", chunked_post("/dokrav2/upload/"), repeat(chunk), 413},
        {"chunks to an unknown path", chunked_post("/nowhere/"), repeat(chunk), 413},
        {"chunks with an unknown method",
         "BREW /pot/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", repeat(chunk), 413},
        {"length past the upload bound",
         "POST /dokrav2/upload/ HTTP/1.1\r\nContent-Length: 268435456\r\n\r\n",
         repeat(std::string(0x4000, 'u')), 413},
        {"body without a length", "POST /users/api/logout/ HTTP/1.1\r\nHost: a\r\n\r\n",
         repeat(std::string(0x4000, 'b')), 411},
        {"gzip body", gzip_head, repeat(std::string(0x4000, '\0')), 415},
    };
    // Sent whole, each would hold far more than the bound on the growth below.
    constexpr std::size_t MOST = std::size_t{192} << 20;
    const MemoryPeak memory;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(sandbox().port(), "127.0.0.1", true);
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.send_until_answered(c.head, c.more, MOST), c.status);
    }
    EXPECT_LT(memory.growth(), std::size_t{64} << 20);
    EXPECT_EQ(login().status, 200) << "the server goes on answering";
}

TEST_F(ConnectionsTest, AClientThatAsksBeforeSendingHearsTheGoAheadOrTheRefusal) {
    start_hardened();
    RawClient refused(sandbox().port(), "127.0.0.1", true);
    ASSERT_TRUE(refused.connected());
    EXPECT_EQ(
        refused.send_until_answered("POST /dokrav2/upload/ HTTP/1.1\r\nExpect: 100-continue\r\n"
                                    "Content-Length: 2097152\r\n\r\n",
                                    repeat(""), 0),
        413);

    RawClient asking(sandbox().port(), "127.0.0.1", true);
    ASSERT_TRUE(asking.connected());
    const std::string body =
        R"({"username": ")" + std::string(DEMO_USERNAME) + R"(", "password": "wrong"})";
    ASSERT_TRUE(
        asking.send("POST /users/api/login/ HTTP/1.1\r\nExpect: 100-continue\r\n"
                    "Content-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n"));
    EXPECT_EQ(asking.status(), 100);
    ASSERT_TRUE(asking.send(body));
    EXPECT_EQ(asking.status(), 401);
}

TEST_F(ConnectionsTest, ConnectionsThatSendTooLittleAreClosedAtTheirDeadline) {
    ConnectionLimits limits;
    limits.handshake_time = 300ms;
    limits.head_time = 300ms;
    start_hardened(limits);

    RawClient no_hello(sandbox().port(), "127.0.0.1", false);
    ASSERT_TRUE(no_hello.connected());
    EXPECT_TRUE(no_hello.ended_by_server());

    RawClient idle(sandbox().port(), "127.0.0.1", true);
    ASSERT_TRUE(idle.connected());
    EXPECT_TRUE(idle.ended_by_server());

    // One header line at a time, each well within the deadline, the head never ending.
    RawClient dripping(sandbox().port(), "127.0.0.1", true);
    ASSERT_TRUE(dripping.connected());
    ASSERT_TRUE(dripping.send("GET /users/api/check_session/ HTTP/1.1\r\n"));
    bool open = true;
    for (int line = 0; line < 200 && open; ++line) {
        std::this_thread::sleep_for(50ms);
        open = dripping.send("X-Line: " + std::to_string(line) + "\r\n");
    }
    EXPECT_TRUE(!open || dripping.ended_by_server());
}

TEST_F(ConnectionsTest, ALoginIsAnsweredWhilePeersHoldAllTheyMay) {
    ConnectionLimits limits;
    limits.max_per_peer = 8;
    limits.max_connections = 20;
    start_hardened(limits);
    // Floods of connections that never say a word: from two other addresses, then from the
    // login's own, which fills the server's total too.
    std::vector<std::unique_ptr<RawClient>> floods[3];
    const char* const sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.1"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(sources[i]);
        for (std::size_t n = 0; n < 3 * limits.max_per_peer; ++n) {
            floods[i].push_back(std::make_unique<RawClient>(sandbox().port(), sources[i], false));
            ASSERT_TRUE(floods[i].back()->connected());
        }
        EXPECT_EQ(login().status, 200);
    }
    for (int i = 0; i < 3; ++i) {
        std::size_t ended = 0;
        for (std::size_t n = 0; n < 2 * limits.max_per_peer; ++n)
            ended += floods[i][n]->ended_by_server() ? 1 : 0;
        EXPECT_EQ(ended, 2 * limits.max_per_peer) << sources[i] << ": the oldest past the cap";
    }
}

// A connection is kept for the next request as long as the server keeps it, not as long as the
// library's own keep-alive announcement would say.
TEST_F(ConnectionsTest, RepliesMakeNoKeepAlivePromise) {
    start_hardened();
    RawClient client(sandbox().port(), "127.0.0.1", true);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const std::string head = client.reply_head();
    ASSERT_EQ(head.rfind("HTTP/1.1 404 ", 0), 0u) << head;
    EXPECT_EQ(head.find("Keep-Alive"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: "), std::string::npos) << head;
}

}  // namespace
}  // namespace sandbox::test
