/*
 * Forwards to grab_screen_area, the same call the X11 variant falls back on.
 */
#include "snip/capture.h"
#include "snip/platform/screen_picture.h"

namespace snip::overlay {

QImage take_screen_picture(QScreen* screen, const QRect& area) {
    return grab_screen_area(screen, area);
}

}  // namespace snip::overlay
