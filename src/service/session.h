// The process-wide `session` and the endpoint table it talks to.
#pragma once

#include <string>

#include "service/endpoints.h"
#include "service/http_session.h"

namespace snip::service {

// Creates the one session of the process; called once at start-up (tests may call it again
// to point at another service, while no request is under way).
void create_session(const std::string& base_url, SessionOptions options = {});

// Ends the session and its thread. For an orderly end of a test process: afterwards no
// request may be made until create_session is called again.
void destroy_session();

HttpSession& session();
const Endpoints& endpoints();

}  // namespace snip::service
