/*
 * Paints a caller's pixel array onto the root window over a short-lived Xlib connection. The
 * colours go into a client-side image, from there into a server-side pixmap, and that pixmap
 * becomes the root's background.
 */
#include "root_background.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace snip::test {

bool show_as_background(const std::string& display_name,
                        const std::vector<std::uint32_t>& pixels,
                        int width,
                        int height) {
    // Checked before connecting because the copy loop indexes `pixels` by these sizes: 1920 × 1080
    // needs exactly 2,073,600 entries. Negative sizes must fail first, as the cast to size_t would
    // make them huge.
    if (width <= 0 || height <= 0 || pixels.size() != std::size_t(width) * std::size_t(height))
        return false;
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display)
        return false;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const Pixmap picture = XCreatePixmap(display, root, unsigned(width), unsigned(height),
                                         unsigned(DefaultDepth(display, screen)));
    // XDestroyImage frees the data, so it is Xlib's own copy.
    char* data = static_cast<char*>(std::malloc(pixels.size() * 4));
    XImage* image = XCreateImage(display, DefaultVisual(display, screen),
                                 unsigned(DefaultDepth(display, screen)), ZPixmap, 0, data,
                                 unsigned(width), unsigned(height), 32, 0);
    // Row by row: with a width of 100, x = 5 and y = 2 read pixels[205].
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            XPutPixel(image, x, y, pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]);
    const GC gc = XCreateGC(display, picture, 0, nullptr);
    XPutImage(display, picture, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
    XFreeGC(display, gc);
    XDestroyImage(image);
    // The window keeps the picture when the pixmap and this connection go.
    XSetWindowBackgroundPixmap(display, root, picture);
    // Setting a background repaints nothing by itself; the clear draws it, and XSync waits until
    // the server has handled it.
    XClearWindow(display, root);
    XFreePixmap(display, picture);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

}  // namespace snip::test
