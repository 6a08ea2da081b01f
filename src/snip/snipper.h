// The snip overlay: a full-screen dimmed window over the primary screen on which the user drags
// the rectangle to capture.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <optional>

namespace snip::overlay {

class Snipper : public QWidget {
    Q_OBJECT

public:
    // Shows itself at once. A non-null `screen_picture` (the primary screen, taken just before)
    // is painted beneath the dim layer and cropped by the capture instead of a live grab: the
    // way to keep the screen visible where translucent windows are not blended.
    explicit Snipper(QImage screen_picture = QImage());

    // The selection as drawn, in widget coordinates.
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
};

}  // namespace snip::overlay
