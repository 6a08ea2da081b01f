// The snip overlay: a full-screen dimmed window over one screen on which the user drags the
// rectangle to capture.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QWidget>
#include <optional>

class QScreen;

namespace snip::overlay {

class Snipper : public QWidget {
    Q_OBJECT

public:
    // Shows itself at once over `screen`. A non-null `screen_picture` (that screen in physical
    // pixels, taken just before) is painted beneath the dim layer and cropped by the capture
    // instead of a live grab: the way to keep the screen visible where translucent windows are
    // not blended.
    explicit Snipper(QScreen* screen, QImage screen_picture = QImage());

    // The selection as drawn, in the screen's physical pixels from the overlay's top-left
    // corner: widget coordinates where the screen is not scaled.
    QRect selection() const { return _rect; }
    bool capture_pending() const { return _capture_pending; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _do_capture(int x1, int y1, int x2, int y2);
    // Esc or the right button: the overlay ends without a picture, whatever was drawn.
    void _cancel();

    int vleft = 0;
    int vtop = 0;
    std::optional<QPoint> start;
    std::optional<QPoint> end;
    QRect _rect;
    bool _capture_pending = false;
    QImage screen_picture_;
    QScreen* screen_;
    qreal ratio_;

    // Where the pointer is, in global physical pixels like `vleft` and `vtop`. Qt's positions
    // are logical; at 1.25 or 1.5 whole logical pixels fall between physical ones, so the exact
    // position comes from the fractional global one (the local one is rounded with per-screen
    // ratios).
    QPoint _pointer(const QMouseEvent* event) const;
    // A rectangle in the overlay's physical pixels where the painter, which counts in logical
    // ones, draws it.
    QRectF _logical(const QRect& physical) const;
};

}  // namespace snip::overlay
