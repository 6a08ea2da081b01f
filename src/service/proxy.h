// How the session reaches the service: directly, through the proxy the system names, or through
// the user's own. Worked out once per login for the service's address and handed to the session;
// the pieces that read the environment and Windows' proxy lists are plain functions of text.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "local/credential_store.h"

namespace snip::service {

// What the user chose in the settings.
struct ProxyChoice {
    enum class Kind { None, System, Own };
    Kind kind = Kind::System;
    // Own only: an HTTP proxy.
    std::string host;
    int port = 0;
    std::string user;  // empty: the proxy asks for no password
};

// What libcurl is given. An empty url means a direct connection, whatever the environment says.
struct ProxyRoute {
    std::string url;  // scheme://host:port, never with credentials in it
    std::string user;
    std::string password;
    // host:port, as the user's texts name the proxy; empty when direct.
    std::string name() const;
    bool direct() const { return url.empty(); }
};

// A route and, when the choice could not be followed, why (the route is then direct).
struct ProxyLookup {
    ProxyRoute route;
    std::string problem;  // for the debug log; never holds a password
};

// Reads a variable of the environment; std::nullopt when unset.
using ReadEnvironment = std::function<std::optional<std::string>(const char* name)>;

// The proxy for `service_url` as libcurl would take it from the environment: https_proxy, then
// HTTPS_PROXY, then all_proxy and ALL_PROXY; a variable that is set but empty ends the search
// with no proxy. no_proxy (then NO_PROXY) lists hosts reached directly: "*" for all, a name for
// itself and every name under it, an address with an optional /bits, and an entry with :port
// only for that port.
ProxyLookup proxy_from_environment(const std::string& service_url, const ReadEnvironment& read);

// True when `no_proxy` (a comma- or blank-separated list) excludes that host and port.
bool excluded_by_no_proxy(const std::string& no_proxy, const std::string& host, int port);

// A proxy as Windows lists it ("host:port", or per scheme "http=h:p;https=h:p;socks=h:p", entries
// apart by ';' or blanks) and its bypass list ("*.corp;10.*;<local>"), applied to `service_url`.
ProxyLookup proxy_from_windows_lists(const std::string& service_url,
                                     const std::string& proxies,
                                     const std::string& bypass);

// The system's proxy for `service_url`: the environment on Linux, the user's Internet settings on
// Windows (automatic detection and a configuration script included). May take seconds: never on
// the UI thread.
ProxyLookup system_proxy(const std::string& service_url);

// The key of the own proxy's password in the credential store. The store holds it apart from the
// remembered logins (its own service name, see PROXY_CREDENTIAL_SERVICE), keyed by user@host:port
// so that another proxy never gets it.
inline constexpr const char* PROXY_CREDENTIAL_SERVICE = "Mirelo OCR desktop client proxy";
std::string proxy_credential_user(const ProxyChoice& choice);

// The route for the choice. `passwords` is the proxy's own credential store; `system` finds the
// system's proxy (system_proxy by default, another in tests).
ProxyLookup find_proxy(const ProxyChoice& choice,
                       const std::string& service_url,
                       local::CredentialStore& passwords,
                       const std::function<ProxyLookup(const std::string&)>& system = system_proxy);

// Looks the route up and hands it to the session: from the next request on, every exchange goes
// that way. Called by the login, on its worker.
void use_proxy(const ProxyChoice& choice, local::CredentialStore& passwords);

// What a failure of the exchange means for the user when it went through `route`: a Vietnamese
// text naming the proxy, or nothing when the proxy is not to blame. `connect_code` is the
// proxy's answer to CONNECT (0: none came); `curl_code` libcurl's result.
std::optional<std::string> proxy_failure_text(const ProxyRoute& route,
                                              int curl_code,
                                              long connect_code);

}  // namespace snip::service
