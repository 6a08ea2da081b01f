// Linux and other POSIX desktops: the system's proxy is what the session's environment names, as
// for curl and most command-line tools.
#include <cstdlib>

#include "service/proxy.h"

namespace snip::service {

ProxyLookup system_proxy(const std::string& service_url) {
    return proxy_from_environment(service_url, [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
}

}  // namespace snip::service
