// The sandbox's own certificate authority and its server certificate for the names it serves,
// made with OpenSSL in the state folder on first start. The CA is constrained to those names. The client's development build trusts the CA
// (SNIP_EXTRA_CA_FILE); the CA's key never leaves the folder.
#pragma once

#include <string>

#include "result.h"

namespace sandbox {

struct TlsFiles {
    std::string ca_cert;      // PEM: the root to trust
    std::string server_cert;  // PEM: for 127.0.0.1, ::1, localhost and the host, signed by the CA
    std::string server_key;   // PEM, readable by the owner only
};

// Makes what is missing in `folder`. The CA on first start, constrained to the names served
// (127.0.0.1, ::1, localhost, and `host`, the address or name listened on, unless it stands for
// every address), for two years; anew when it ends within a month, has no name constraints or
// other names. A server certificate for those names whenever there is none, it isn't the CA's,
// it doesn't verify for every name, or it ends within a month.
Result<TlsFiles> ensure_certificates(const std::string& folder,
                                     const std::string& host = "127.0.0.1");

}  // namespace sandbox
