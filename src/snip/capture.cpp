#include "snip/capture.h"

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTemporaryFile>
#include <algorithm>
#include <cmath>

#include "snip/platform/screen_picture.h"

namespace snip::overlay {

QScreen* screen_under_pointer() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

QRect physical_geometry(const QScreen* screen) {
    if (!screen)
        return QRect();
    const QRect logical = screen->geometry();
    return QRect(logical.topLeft(), logical.size() * screen->devicePixelRatio());
}

QImage grab_screen_area(QScreen* screen, const QRect& area) {
    if (!screen || area.isEmpty())
        return QImage();
    // Without a window Qt's grab counts in logical pixels from the screen's own top-left corner
    // and multiplies them by the ratio, rounding. At 1.25 or 1.5 not every physical pixel begins
    // a logical one, so whole logical pixels around the area are grabbed and the area cut out.
    const qreal ratio = screen->devicePixelRatio();
    const QSize logical = screen->geometry().size();
    const QRect local = area.translated(-screen->geometry().topLeft());
    const auto to_logical = [ratio](int physical, int limit, bool up) {
        const qreal exact = physical / ratio;
        return std::clamp(int(up ? std::ceil(exact) : std::floor(exact)), 0, limit);
    };
    const int left = to_logical(local.left(), logical.width(), false);
    const int top = to_logical(local.top(), logical.height(), false);
    // One more: Qt rounds the grab's size and its corner apart.
    const int right = std::min(to_logical(local.left() + local.width(), logical.width(), true) + 1,
                               logical.width());
    const int bottom = std::min(
        to_logical(local.top() + local.height(), logical.height(), true) + 1, logical.height());
    const QImage grabbed = screen->grabWindow(0, left, top, right - left, bottom - top).toImage();
    if (grabbed.isNull())
        return QImage();
    const QPoint grabbed_at = QPoint(left, top) * ratio;
    QImage cut = grabbed.copy(QRect(local.topLeft() - grabbed_at, area.size()));
    cut.setDevicePixelRatio(1);
    return cut;
}

QImage grab_area(QScreen* screen,
                 const QRect& area,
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
    const QImage grabbed = take_screen_picture(screen, area);
    if (grabbed.isNull())
        *error = QStringLiteral("the screen could not be grabbed");
    return grabbed;
}

CaptureResult save_to_temporary_png(const QImage& picture,
                                    const QString& in_folder,
                                    const QString& prefix) {
    // Qt gives an empty temporary folder when TMPDIR names a missing one; the template would
    // then point at the root folder.
    const QString folder = in_folder.isEmpty() ? QDir::tempPath() : in_folder;
    if (folder.isEmpty())
        return {QString(), QStringLiteral("the temporary folder does not exist")};
    QTemporaryFile file(folder + QLatin1Char('/') + prefix + QStringLiteral("_XXXXXX.png"));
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
