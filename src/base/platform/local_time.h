// The calendar fields of a moment in the local time zone, safe to call from any thread.
#pragma once

#include <ctime>

namespace snip {

// Fields of `seconds` in the local time zone; all zero when the moment cannot be converted.
std::tm local_time(std::time_t seconds);

}  // namespace snip
