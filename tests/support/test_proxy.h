// A real HTTP CONNECT proxy on 127.0.0.1 for tests: it tunnels to loopback targets, may ask for
// Basic authentication, and records every CONNECT it was asked for. Each connection has a thread
// of its own; all of them are ended and joined when the proxy stops.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace snip::test {

struct ProxyRequest {
    std::string target;         // host:port of the CONNECT line
    std::string authorization;  // the Proxy-Authorization header, as sent
    int answer = 0;             // the status the proxy gave
};

class TestProxy {
public:
    struct Login {
        std::string user, password;
    };
    // With a login, a CONNECT without that user and password is answered 407.
    explicit TestProxy(std::optional<Login> login = std::nullopt);
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    int port() const;
    std::vector<ProxyRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A loopback port nothing listens on (bound, then closed).
int closed_port();

}  // namespace snip::test
