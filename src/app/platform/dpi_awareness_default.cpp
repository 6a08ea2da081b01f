#include "app/platform/dpi_awareness.h"

namespace snip::app {

// X11 and Wayland report physical pixels to a Qt application without high-DPI scaling.
void declare_dpi_aware() {}

}  // namespace snip::app
