// The look of the main window: style sheet, fonts and where the window first stands.
#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

namespace snip::app {

inline constexpr int WINDOW_WIDTH = 1000;
inline constexpr int WINDOW_HEIGHT = 1200;
inline constexpr int WINDOW_MIN_WIDTH = 900;
inline constexpr int WINDOW_MIN_HEIGHT = 600;

// Outer top-left corner for a screen of `screen` pixels: a third of the spare height above,
// centred horizontally, rounded toward minus infinity and never clamped.
QPoint initial_window_position(QSize screen);

// For the frame that holds the window's own widgets (the main window's, the history's), not
// for the window: a sheet on the window would reach every box and dialog opened over it.
QString main_style_sheet();

}  // namespace snip::app
