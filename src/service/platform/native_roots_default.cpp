#include "service/platform/native_roots.h"

namespace snip::service {

// The TLS library's built-in bundle is the system's.
bool use_native_root_store() {
    return false;
}

}  // namespace snip::service
