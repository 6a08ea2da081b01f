// Taking the overlay's native window off the screen at once, beyond what QWidget::hide does.
#pragma once

#include <QWidget>

namespace snip::overlay {

// Best effort; the result is ignored.
void hide_native_window(WId window);

}  // namespace snip::overlay
