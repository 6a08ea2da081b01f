// Letting a child that waited in the background bring its window to the front.
#pragma once

#include <cstdint>

namespace snip::overlay {

// Best effort, called by the launcher just before it tells the waiting child to show the overlay.
void allow_to_take_focus(std::int64_t process_id);

}  // namespace snip::overlay
