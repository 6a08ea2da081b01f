#include "base/platform/local_time.h"

namespace snip {

// The C runtime's counterpart of localtime_r, with its arguments the other way round.
std::tm local_time(std::time_t seconds) {
    std::tm fields{};
    if (localtime_s(&fields, &seconds) != 0)
        return std::tm{};
    return fields;
}

}  // namespace snip
