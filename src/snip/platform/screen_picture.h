// Reading the screen's pixels as the platform does it fastest: the picture that the overlay
// shows where translucent windows are not blended, and the capture where they are.
#pragma once

#include <QImage>
#include <QRect>

class QScreen;

namespace snip::overlay {

// `area` of `screen` in global physical pixels, exactly, at any scale; parts beyond the screen
// may come out black. A null image when the screen cannot be read.
QImage take_screen_picture(QScreen* screen, const QRect& area);

}  // namespace snip::overlay
