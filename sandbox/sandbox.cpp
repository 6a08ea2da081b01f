/*
 * Assembles the server in a fixed order: services first, then certificates, the TLS context and
 * the bound port, each step needing results of those before it. The connections reach the routes
 * through callbacks, one that answers a whole request and one that words a refusal. Starting
 * touches only the connections, while stopping ends the services' work first; the destructor stops
 * too.
 */
#include "sandbox.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <cstdio>

#include "route_server.h"
#include "routes.h"
#include "wire.h"

namespace sandbox {
namespace {

void log_refusal(int status, const std::string& peer) {
    std::fprintf(stderr, "snip_sandbox: refused %d to %s before its route\n", status,
                 printable(peer).c_str());
}

// Gives back null on failure, with the context already freed. The chain stops at the first step
// that fails, and the key check comes last because it compares the certificate and key loaded
// before it.
SSL_CTX* tls_context(const TlsFiles& files) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context)
        return nullptr;
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // TLS 1.2 with forward secrecy and authenticated encryption only (1.3 has nothing else).
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
        SSL_CTX_set_cipher_list(context, "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL") == 1 &&
        SSL_CTX_use_certificate_file(context, files.server_cert.c_str(), SSL_FILETYPE_PEM) == 1 &&
        SSL_CTX_use_PrivateKey_file(context, files.server_key.c_str(), SSL_FILETYPE_PEM) == 1 &&
        SSL_CTX_check_private_key(context) == 1)
        return context;
    SSL_CTX_free(context);
    return nullptr;
}

}  // namespace

Result<std::unique_ptr<Sandbox>> Sandbox::create(SandboxOptions options) {
    // The constructor is private, so std::make_unique can't reach it. Every early return below
    // destroys this object and so runs stop(), which is why stop() tests both pointers.
    std::unique_ptr<Sandbox> sandbox(new Sandbox());
    Result<std::unique_ptr<SandboxServices>> services = make_sandbox_services(options);
    if (!services.ok())
        return Failure{services.error()};
    sandbox->services_ = std::move(services).value();

    const std::string& state = sandbox->services_->options().state_folder;
    Result<TlsFiles> tls = ensure_certificates(state + "/tls", options.host);
    if (!tls.ok())
        return Failure{tls.error()};
    sandbox->tls_ = tls.value();

    SSL_CTX* context = tls_context(sandbox->tls_);
    if (!context)
        return Failure{"cannot set up TLS with " + sandbox->tls_.server_cert};
    // This reference stays inside the answer callback, so the route server must outlive the
    // connections. The member order in the class sees to that: connections_ is declared after
    // services_ and destroyed before it.
    RouteServer& routes = sandbox->services_->routes();
    RequestHandling handling;
    handling.body_bound = sandbox->services_->body_bound();
    handling.answer = [&routes](const Incoming& request) { return routes.answer(request); };
    // The flag is copied into the callback because `options` ends with this function.
    handling.refuse = [log = options.log_requests](int status, std::size_t bound,
                                                   const std::string& peer) {
        if (log)
            log_refusal(status, peer);
        httplib::Response res;
        reply_refusal(res, status, bound);
        return closing_reply(res);
    };
    Result<std::unique_ptr<Connections>> connections = Connections::listen(
        options.host, options.port, context, options.connections, std::move(handling));
    if (!connections.ok())
        return Failure{connections.error()};
    sandbox->connections_ = std::move(connections).value();
    // Asked of the connections rather than taken from the options, where 0 means any free port.
    sandbox->port_ = sandbox->connections_->port();
    sandbox->host_ = options.host;
    return sandbox;
}

Sandbox::~Sandbox() {
    stop();
}

void Sandbox::start() {
    connections_->start();
}

void Sandbox::stop() {
    // Recognitions first: stopping the connections waits for the requests being answered.
    if (services_)
        services_->stop();
    if (connections_)
        connections_->stop();
}

std::string Sandbox::base_url() const {
    const bool ipv6 = host_.find(':') != std::string::npos;
    return "https://" + (ipv6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

}  // namespace sandbox
