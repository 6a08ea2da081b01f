// Two pieces of work at once, on the calling thread and one helper.
#pragma once

#include <functional>

namespace snip::local {

// Runs `first` here and `second` on a helper thread, or both here one after the other when no
// thread can be had. A failure of either is passed on once both have ended.
void run_in_parallel(const std::function<void()>& first, const std::function<void()>& second);

}  // namespace snip::local
