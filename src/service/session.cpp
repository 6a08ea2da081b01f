#include "service/session.h"

#include <stdexcept>

namespace snip::service {
namespace {

// Never destroyed: the process ends without tearing down what daemon workers may still use.
HttpSession* g_session = nullptr;
Endpoints* g_endpoints = nullptr;

}  // namespace

void create_session(const std::string& base_url, SessionOptions options) {
    delete g_session;
    delete g_endpoints;
    g_session = new HttpSession(std::move(options));
    g_endpoints = new Endpoints(Endpoints::for_base(base_url));
}

void destroy_session() {
    delete g_session;
    delete g_endpoints;
    g_session = nullptr;
    g_endpoints = nullptr;
}

HttpSession& session() {
    if (!g_session)
        throw std::logic_error("session used before create_session");
    return *g_session;
}

const Endpoints& endpoints() {
    if (!g_endpoints)
        throw std::logic_error("endpoints used before create_session");
    return *g_endpoints;
}

}  // namespace snip::service
