// The sandbox's own certificate authority and its server certificate for 127.0.0.1, made with
// OpenSSL in the state folder on first start. The client's development build trusts the CA
// (SNIP_EXTRA_CA_FILE); the CA's key never leaves the folder.
#pragma once

#include <string>

#include "result.h"

namespace sandbox {

struct TlsFiles {
    std::string ca_cert;      // PEM: the root to trust
    std::string server_cert;  // PEM: for IP 127.0.0.1, IP ::1 and localhost, signed by the CA
    std::string server_key;   // PEM, readable by the owner only
};

// Makes what is missing in `folder`: the CA on first start (kept for ten years), and a server
// certificate whenever there is none, it isn't the CA's, or it ends within a month.
Result<TlsFiles> ensure_certificates(const std::string& folder);

}  // namespace sandbox
