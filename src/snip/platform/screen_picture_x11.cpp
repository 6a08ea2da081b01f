#include <sys/ipc.h>
#include <sys/shm.h>

#include <QGuiApplication>
#include <QPainter>

#include "snip/capture.h"
#include "snip/platform/screen_picture.h"

// Xlib after Qt: its macros (Bool, None, ...) break Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace snip::overlay {

namespace {

// The picture is taken while the user waits for the overlay. Through shared memory the server
// writes a full screen (8 MB at 1920x1080) straight into our image; Qt's grab reads it through
// the socket and copies it twice, which took two to four times as long.

bool attach_failed = false;
int note_attach_failure(Display*, XErrorEvent*) {
    attach_failed = true;
    return 0;
}

void detach_memory(void* address) {
    shmdt(address);
}

QImage take_through_shared_memory(Display* display, const QRect& area) {
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    if (!XShmQueryExtension(display) || DefaultDepth(display, screen) != 24 ||
        visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
        return QImage();
    XShmSegmentInfo segment{};
    XImage* image = XShmCreateImage(display, visual, 24, ZPixmap, nullptr, &segment,
                                    unsigned(area.width()), unsigned(area.height()));
    if (!image)
        return QImage();
    if (image->bits_per_pixel != 32) {
        XDestroyImage(image);
        return QImage();
    }
    segment.shmid =
        shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    void* memory =
        segment.shmid >= 0 ? shmat(segment.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
    if (segment.shmid >= 0)
        shmctl(segment.shmid, IPC_RMID, nullptr);  // freed once both sides have detached
    if (memory == reinterpret_cast<void*>(-1)) {
        XDestroyImage(image);
        return QImage();
    }
    segment.shmaddr = image->data = static_cast<char*>(memory);
    segment.readOnly = False;

    // A server on another machine refuses the segment with an error, not a failed call.
    attach_failed = false;
    const auto previous = XSetErrorHandler(note_attach_failure);
    bool attached = XShmAttach(display, &segment);
    XSync(display, False);
    attached = attached && !attach_failed;
    // The root window spans every monitor, so it counts in global coordinates, unlike Qt's grab
    // of a screen.
    const bool taken = attached && XShmGetImage(display, RootWindow(display, screen), image,
                                                area.x(), area.y(), AllPlanes);
    if (attached) {
        XShmDetach(display, &segment);
        XSync(display, False);
    }
    XSetErrorHandler(previous);

    const int bytes_per_line = image->bytes_per_line;
    image->data = nullptr;  // the memory now belongs to the QImage below
    XDestroyImage(image);
    if (!taken) {
        shmdt(memory);
        return QImage();
    }
    return QImage(static_cast<uchar*>(memory), area.width(), area.height(), bytes_per_line,
                  QImage::Format_RGB32, detach_memory, memory);
}

// The root window ends where the last screen does; Qt may round a scaled screen's size one
// pixel past it, and the server refuses to read beyond.
QImage take_within_root(Display* display, const QRect& area) {
    const int screen = DefaultScreen(display);
    const QRect inside =
        area & QRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
    if (inside.isEmpty())
        return QImage();
    const QImage picture = take_through_shared_memory(display, inside);
    if (picture.isNull() || inside == area)
        return picture;
    QImage whole(area.size(), QImage::Format_RGB32);
    whole.fill(Qt::black);
    QPainter painter(&whole);
    painter.drawImage(inside.topLeft() - area.topLeft(), picture);
    painter.end();
    return whole;
}

}  // namespace

QImage take_screen_picture(QScreen* screen, const QRect& area) {
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !area.isEmpty()) {
        if (Display* display = XOpenDisplay(nullptr)) {
            QImage picture = take_within_root(display, area);
            XCloseDisplay(display);
            if (!picture.isNull())
                return picture;
        }
    }
    return grab_screen_area(screen, area);
}

}  // namespace snip::overlay
