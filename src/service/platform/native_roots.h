// Whether TLS verification must ask the operating system's own certificate store for roots.
// On Windows the system roots live there rather than in a file the TLS library could read.
#pragma once

namespace snip::service {

bool use_native_root_store();

}  // namespace snip::service
