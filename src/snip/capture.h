// The capture of snip mode: a rectangle of the screen into a new temporary PNG file.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

namespace snip::overlay {

struct CaptureResult {
    QString path;   // the saved file, when there is one
    QString error;  // why there is none

    bool ok() const { return error.isEmpty(); }
};

// The picture of `area` (global physical pixels). Without `screen_picture` the screen is
// grabbed live; with it the area is cut from that picture, whose top-left pixel lies at
// `picture_origin`. Parts outside the picture come out black.
// A null picture means the grab failed; `error` then says why.
QImage grab_area(const QRect& area,
                 const QImage& screen_picture,
                 QPoint picture_origin,
                 QString* error);

// Saves `picture` as PNG with default settings into a new, uniquely named file ending in
// ".png" in the system's temporary folder.
CaptureResult save_to_temporary_png(const QImage& picture);

// The primary screen's geometry in global physical pixels (QDesktopWidget's screenGeometry of
// its primaryScreen, without the deprecated class).
QRect primary_screen_geometry();

// A live grab of the screen in global physical pixels, right and bottom excluded;
// null when it fails.
QImage grab_screen_area(const QRect& area);

}  // namespace snip::overlay
