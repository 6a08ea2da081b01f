// The picture of the screen that the overlay shows where translucent windows are not blended,
// taken before the overlay appears.
#pragma once

#include <QImage>
#include <QRect>

namespace snip::overlay {

// `area` in global physical pixels; a null image when the screen cannot be read.
QImage take_screen_picture(const QRect& area);

}  // namespace snip::overlay
