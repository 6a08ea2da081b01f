#include <winsock2.h>

#include "service/platform/private_sockets.h"

namespace snip::service {

// Winsock's sockets are inheritable unless asked otherwise; overlapped, as libcurl's own are.
curl_socket_t open_private_socket(void*, curlsocktype, curl_sockaddr* address) {
    return WSASocketW(address->family, address->socktype, address->protocol, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// A handle's number tells nothing here: the wake-up pair stays as libcurl makes it.
void keep_opened_private(const std::function<void()>& open) {
    open();
}

}  // namespace snip::service
