#include "snip/platform/hide_native_window.h"

namespace snip::overlay {

// On X11 and elsewhere QWidget::hide unmaps the window; nothing more is needed.
void hide_native_window(WId) {}

}  // namespace snip::overlay
