#include "support/system_tls.h"

namespace snip::test {

// curl checks the certificate with OpenSSL against the system's CA bundle.
std::string system_certificate_checks_unavailable() {
    return {};
}

}  // namespace snip::test
