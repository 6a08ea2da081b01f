#include "snip/snipper.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "snip/capture.h"
#include "snip/launcher.h"
#include "snip/platform/hide_native_window.h"

namespace snip::overlay {

namespace {

constexpr std::chrono::milliseconds CAPTURE_DELAY{400};
constexpr std::chrono::milliseconds GRAB_SLEEP{50};

// The printed path must reach the launcher even if the process ends right after. UTF-8 whatever
// the locale: the launcher reads it back so, and a local 8-bit code page would lose the letters
// of a temporary folder under a profile such as C:\Users\Nguyễn.
bool print_line(std::FILE* stream, const QString& text) {
    const QByteArray line = text.toUtf8() + '\n';
    return std::fwrite(line.constData(), 1, size_t(line.size()), stream) == size_t(line.size()) &&
           std::fflush(stream) == 0;
}

}  // namespace

Snipper::Snipper(QScreen* screen, QImage screen_picture)
    : QWidget(nullptr),
      screen_picture_(std::move(screen_picture)),
      screen_(screen),
      ratio_(screen->devicePixelRatio()) {
    const QRect physical = physical_geometry(screen);
    vleft = physical.left();
    vtop = physical.top();
    // Placed before its native window exists, which then opens on this screen, with its ratio.
    setGeometry(screen->geometry());
    setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::Tool);
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::CrossCursor);
    showFullScreen();
    // Esc must reach the overlay even where the pointer is not over it, no window manager hands
    // the focus to new windows, or one keeps it from a program started in the background (the
    // shortcut's quick snip): the overlay takes the keyboard while it is up.
    activateWindow();
    grabKeyboard();
}

void Snipper::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!screen_picture_.isNull())
        painter.drawImage(_logical(screen_picture_.rect()), screen_picture_);
    painter.fillRect(rect(), QColor(0, 0, 0, 150));
    if (_rect.isNull())
        return;
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(_logical(_rect), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!screen_picture_.isNull())
        painter.drawImage(_logical(_rect), screen_picture_, _rect);
    painter.setPen(QPen(QColor(255, 0, 0), 2));
    painter.drawRect(_logical(_rect));
}

void Snipper::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        _cancel();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    start = _pointer(event);
    end = start;
    const QPoint corner = *start - QPoint(vleft, vtop);
    _rect = QRect(corner, corner);
    update();
}

void Snipper::mouseMoveEvent(QMouseEvent* event) {
    if (!start)
        return;
    end = _pointer(event);
    const int left = std::min(start->x(), end->x()) - vleft;
    const int top = std::min(start->y(), end->y()) - vtop;
    const int right = std::max(start->x(), end->x()) - vleft;
    const int bottom = std::max(start->y(), end->y()) - vtop;
    _rect = QRect(QPoint(left, top), QSize(right - left, bottom - top));
    update();
}

void Snipper::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || _capture_pending || !start)
        return;
    _capture_pending = true;
    end = _pointer(event);
    const int x1 = std::min(start->x(), end->x());
    const int y1 = std::min(start->y(), end->y());
    const int x2 = std::max(start->x(), end->x());
    const int y2 = std::max(start->y(), end->y());
    hide();
    QApplication::processEvents();
    hide_native_window(winId());
    QTimer::singleShot(CAPTURE_DELAY, this, [=] { _do_capture(x1, y1, x2, y2); });
}

void Snipper::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        _cancel();
}

void Snipper::_cancel() {
    // Once the drag has ended the capture is under way: it finishes as the user asked.
    if (_capture_pending)
        return;
    _capture_pending = true;
    hide();
    QApplication::exit(CANCELLED_EXIT_CODE);
}

void Snipper::_do_capture(int x1, int y1, int x2, int y2) {
    std::this_thread::sleep_for(GRAB_SLEEP);
    QString error;
    const QImage picture = grab_area(screen_, QRect(QPoint(x1, y1), QSize(x2 - x1, y2 - y1)),
                                     screen_picture_, QPoint(vleft, vtop), &error);
    if (!picture.isNull()) {
        const CaptureResult saved = save_to_temporary_png(picture);
        error = saved.error;
        if (saved.ok() && !print_line(stdout, saved.path))
            error = QStringLiteral("cannot write the path to standard output");
    }
    if (!error.isEmpty())
        print_line(stderr, QStringLiteral("ERROR: ") + error);
    QApplication::quit();
}

QPoint Snipper::_pointer(const QMouseEvent* event) const {
    // Qt divides the offset from the screen's corner by the ratio, keeping the corner in place.
    const QPoint corner(vleft, vtop);
    return corner + ((event->screenPos() - corner) * ratio_).toPoint();
}

QRectF Snipper::_logical(const QRect& physical) const {
    return QRectF(QPointF(physical.topLeft()) / ratio_, QSizeF(physical.size()) / ratio_);
}

}  // namespace snip::overlay
