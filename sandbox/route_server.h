// The routes' HTTP server, given requests that the connections have already read whole and
// within their bounds: it routes each one and gives back its reply as bytes to send. Refusals
// made before a request reaches a route are spelled as the routes spell theirs.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>

#include "connections.h"

namespace sandbox {

class RouteServer final : public httplib::Server {
public:
    // Thread-safe, as answering from several connections at once is for httplib::Server.
    Outgoing answer(const Incoming& request);
};

// The whole reply of a refusal, after which the connection ends.
std::string closing_reply(const httplib::Response& res);

}  // namespace sandbox
