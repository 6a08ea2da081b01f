// Keeps the session's sockets out of the processes this program starts (a snip child, a browser
// opened for a link): a child that held the live TLS connection could keep it open, or write to it.
#pragma once

#include <curl/curl.h>

#include <functional>

namespace snip::service {

// libcurl's open-socket callback: the socket libcurl asks for, made not to be inherited.
curl_socket_t open_private_socket(void* user, curlsocktype purpose, curl_sockaddr* address);

// Runs `open`, then keeps from children the descriptors it opened that libcurl gives no way to
// make itself (the wake-up pair of a multi handle).
void keep_opened_private(const std::function<void()>& open);

}  // namespace snip::service
