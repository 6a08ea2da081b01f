#include "snip/platform/foreground.h"

namespace snip::overlay {

// X11 window managers give new windows the focus by their own rules, and the overlay takes the
// keyboard itself: nothing to hand on.
void allow_to_take_focus(std::int64_t) {}

}  // namespace snip::overlay
