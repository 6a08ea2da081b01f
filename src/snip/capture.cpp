#include "snip/capture.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTemporaryFile>

namespace snip::overlay {

QRect primary_screen_geometry() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

QImage grab_screen_area(const QRect& area) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QImage();
    // Without a window the grab counts from the screen's own top-left corner, which lies away
    // from (0, 0) when another screen is left of or above the primary one.
    const QPoint on_screen = area.topLeft() - screen->geometry().topLeft();
    return screen->grabWindow(0, on_screen.x(), on_screen.y(), area.width(), area.height())
        .toImage();
}

QImage grab_area(const QRect& area,
                 const QImage& screen_picture,
                 QPoint picture_origin,
                 QString* error) {
    if (area.width() <= 0 || area.height() <= 0) {
        *error = QStringLiteral("the selection is empty (%1 x %2 pixels)")
                     .arg(area.width())
                     .arg(area.height());
        return QImage();
    }
    if (!screen_picture.isNull()) {
        // Drawn rather than copied, so that parts off the picture are black in every format.
        QImage cut(area.size(), QImage::Format_RGB32);
        cut.fill(Qt::black);
        QPainter painter(&cut);
        painter.drawImage(QPoint(0, 0), screen_picture, area.translated(-picture_origin));
        painter.end();
        return cut;
    }
    const QImage grabbed = grab_screen_area(area);
    if (grabbed.isNull())
        *error = QStringLiteral("the screen could not be grabbed");
    return grabbed;
}

CaptureResult save_to_temporary_png(const QImage& picture) {
    // Qt gives an empty temporary folder when TMPDIR names a missing one; the template would
    // then point at the root folder.
    const QString folder = QDir::tempPath();
    if (folder.isEmpty())
        return {QString(), QStringLiteral("the temporary folder does not exist")};
    QTemporaryFile file(folder + QStringLiteral("/snip_XXXXXX.png"));
    if (!file.open())
        return {QString(), QStringLiteral("cannot create a temporary file: ") + file.errorString()};
    // Written through the open file, which removes itself unless the picture is whole: a failed
    // save (a full disk) leaves no empty or partial PNG behind.
    const QString path = file.fileName();
    if (!picture.save(&file, "PNG") || !file.flush())
        return {QString(), QStringLiteral("cannot save the picture as PNG to ") + path};
    file.setAutoRemove(false);
    return {path, QString()};
}

}  // namespace snip::overlay
