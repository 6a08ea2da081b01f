/*
 * Converts through localtime_r, which fills the caller's struct, not shared storage.
 */
#include "base/platform/local_time.h"

namespace snip {

std::tm local_time(std::time_t seconds) {
    std::tm fields{};
    if (!localtime_r(&seconds, &fields))
        return std::tm{};
    return fields;
}

}  // namespace snip
