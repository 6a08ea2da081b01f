// snip_sandbox on the network: its services (services.h) answering HTTPS on a port, with the
// certificates of its own CA. The program's main and the tests both run it through this class.
#pragma once

#include <memory>
#include <string>

#include "certificates.h"
#include "connections.h"
#include "result.h"
#include "services.h"

namespace sandbox {

inline constexpr int DEFAULT_PORT = 8443;

struct SandboxOptions : ServiceOptions {
    std::string host = "127.0.0.1";
    int port = DEFAULT_PORT;  // 0: any free port
    ConnectionLimits connections;
};

class Sandbox {
public:
    // Prepares everything and binds the port; nothing is answered before start().
    static Result<std::unique_ptr<Sandbox>> create(SandboxOptions options);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Answers requests on a thread of its own until stop().
    void start();
    // Stops answering, ends the running conversions and joins every thread. Idempotent.
    void stop();

    int port() const { return port_; }
    std::string base_url() const;
    const TlsFiles& tls() const { return tls_; }
    bool made_demo_account() const { return services_->made_demo_account(); }

private:
    Sandbox() = default;

    std::string host_;
    TlsFiles tls_;
    int port_ = 0;
    std::unique_ptr<SandboxServices> services_;
    std::unique_ptr<Connections> connections_;
};

}  // namespace sandbox
