// The capture of snip mode: a rectangle of the screen into a new temporary PNG file.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

class QScreen;

namespace snip::overlay {

struct CaptureResult {
    QString path;   // the saved file, when there is one
    QString error;  // why there is none

    bool ok() const { return error.isEmpty(); }
};

// The picture of `area` (global physical pixels) of `screen`. Without `screen_picture` the
// screen is read live; with it the area is cut from that picture, whose top-left pixel lies at
// `picture_origin`. Parts outside the picture come out black.
// A null picture means the grab failed; `error` then says why.
QImage grab_area(QScreen* screen,
                 const QRect& area,
                 const QImage& screen_picture,
                 QPoint picture_origin,
                 QString* error);

// Saves `picture` as PNG with default settings (every pixel as it is) into a new, uniquely named
// file "<prefix>_XXXXXX.png", readable by the user only, in `folder` (empty: the system's
// temporary folder).
CaptureResult save_to_temporary_png(const QImage& picture,
                                    const QString& folder = QString(),
                                    const QString& prefix = QStringLiteral("snip"));

// The screen under the mouse pointer, where the overlay opens; the primary screen when the
// pointer is on none.
QScreen* screen_under_pointer();

// `screen` in global physical pixels: Qt 5 leaves a scaled screen's top-left corner where the
// window system has it and divides only its size; this multiplies it back, rounding as Qt does
// for the native size of a window that covers the screen.
QRect physical_geometry(const QScreen* screen);

// A live grab through Qt of `area` of `screen`, in global physical pixels, right and bottom
// excluded; null when it fails.
QImage grab_screen_area(QScreen* screen, const QRect& area);

}  // namespace snip::overlay
