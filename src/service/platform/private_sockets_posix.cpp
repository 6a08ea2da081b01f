#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "service/platform/private_sockets.h"

namespace snip::service {

namespace {

std::set<int> open_descriptors() {
    std::set<int> found;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder)) {
            char* end = nullptr;
            const long descriptor = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0')
                found.insert(static_cast<int>(descriptor));
        }
        ::closedir(folder);
    }
    return found;
}

}  // namespace

// Made close-on-exec as it is made: a flag set after socket() would leave a moment in which a
// child started by another thread inherits it.
curl_socket_t open_private_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The session is made before the program starts its threads, so whatever is new after `open`
// is libcurl's. Should another thread open a descriptor in between, it is made close-on-exec
// too, which this program's children never need otherwise.
void keep_opened_private(const std::function<void()>& open) {
    const std::set<int> before = open_descriptors();
    open();
    for (const int descriptor : open_descriptors()) {
        if (before.count(descriptor))
            continue;
        const int flags = ::fcntl(descriptor, F_GETFD);
        if (flags >= 0)
            ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace snip::service
