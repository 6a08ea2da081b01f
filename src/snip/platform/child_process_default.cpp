#include "snip/platform/child_process.h"

namespace snip::overlay {

// Elsewhere the end of the child's input is what ends it.
bool prepare_started_child(std::int64_t) {
    return true;
}

void tie_child_to_this_process(std::int64_t) {}

}  // namespace snip::overlay
