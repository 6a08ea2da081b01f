// What keeps a snip child tied to this process: it ends when this process ends, however that
// happens, and it gets none of this process's open descriptors or handles.
#pragma once

#include <cstdint>

namespace snip::overlay {

// Runs in the new child before it becomes the program it was started as (POSIX: between fork and
// exec, where only async-signal-safe calls are allowed), `parent` being the starting process.
// Returns false when the child must not go on: the parent has already ended.
bool prepare_started_child(std::int64_t parent);

// Runs in this process once the child runs, for what the platform does from outside (Windows: a
// job object that ends its processes when this process ends). Best effort.
void tie_child_to_this_process(std::int64_t process_id);

}  // namespace snip::overlay
