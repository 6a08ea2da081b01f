/*
 * The Windows answer is a constant yes, with no run-time check.
 */
#include "service/platform/native_roots.h"

namespace snip::service {

bool use_native_root_store() {
    return true;
}

}  // namespace snip::service
