#include "snip/snip_mode.h"

#include <QApplication>

#include "snip/capture.h"
#include "snip/platform/screen_picture.h"
#include "snip/platform/translucency.h"
#include "snip/snipper.h"

namespace snip::overlay {

int run_snip_mode(int argc, char** argv) {
    // The overlay paints with the raster engine; loading the GL integration of the X11 platform
    // would cost this short-lived process a good part of its start-up and half its memory.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication application(argc, argv);
    QScreen* screen = screen_under_pointer();
    // Where the desktop doesn't blend translucent windows the overlay would be solid black; it
    // then shows a picture of the screen taken before it appears, and the capture cuts from it.
    QImage screen_picture;
    if (!translucent_windows_blend())
        screen_picture = take_screen_picture(screen, physical_geometry(screen));
    Snipper snipper(screen, screen_picture);
    return application.exec();
}

}  // namespace snip::overlay
