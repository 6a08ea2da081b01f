// What the system's TLS does by itself, for the tests that rely on it.
#pragma once

#include <string>

namespace snip::test {

// Empty where a connection that is given no roots of its own has the server's certificate
// checked against the system's roots, as the program expects; otherwise why not. Wine's Schannel
// checks no certificate by itself and leaves that to its caller, so there an untrusted server is
// not refused.
std::string system_certificate_checks_unavailable();

}  // namespace snip::test
