/*
 * Works out where the main window first stands and supplies the style sheet for its frames and
 * widgets. The two functions share no state; the position follows from the screen size and the
 * window size constants alone.
 */
#include "app/window_look.h"

#include <cmath>

namespace snip::app {

QPoint initial_window_position(QSize screen) {
    // Dividing by 2.0 keeps the half for floor: a screen 999 wide gives -0.5 and so -1, where
    // integer division would give 0.
    const int x = static_cast<int>(std::floor((screen.width() - WINDOW_WIDTH) / 2.0));
    // On a 1920 x 1080 screen x is 920 / 2 = 460 and y is -120 / 3 = -40.
    const int y = static_cast<int>(std::floor((screen.height() - WINDOW_HEIGHT) / 3.0));
    return {x, y};
}

// Selectors with # match a widget's objectName, so renaming the object silently loses its rule.
QString main_style_sheet() {
    // Colours of a dark navy theme; disabled buttons keep the base theme's neutral look.
    return QStringLiteral(R"css(
QFrame#outer_frame, QFrame#history_frame { background: #0d1b2a; }
QLabel { background: #0d1b2a; color: #e0e1dd; font: 12pt "Segoe UI"; }
QLabel#status_lbl, QLabel#quota_lbl { background: #0d1b2a; color: #ffcc00; font: italic 11pt "Segoe UI"; }
QLineEdit { font: 12pt "Segoe UI"; padding: 8px; lineedit-password-character: 42; }
QLineEdit#email_entry, QLineEdit#pass_entry { font: 14pt "Segoe UI"; }
QPushButton { font: bold 12pt "Segoe UI"; padding: 10px; border-radius: 2px; }
QPushButton:enabled { background: #1b263b; color: #ffffff; border: 1px solid #1b263b; }
QPushButton:enabled:hover { background: #415a77; color: #ffffff; border: 1px solid #415a77; }
QPushButton:disabled { background: #dcdad5; color: #999999; border: 1px solid #9e9a91; }
QGroupBox { background: #0d1b2a; color: #00ff88; font: bold 12pt "Segoe UI";
            border: 2px solid #9e9a91; margin-top: 14px; padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 10px;
                   padding: 0 4px; background: #0d1b2a; color: #00ff88; }
QTreeView, QPlainTextEdit { background: #1b263b; color: #e0e1dd; font: 11pt "Segoe UI";
                            selection-background-color: #415a77; selection-color: #ffffff; }
QHeaderView::section { background: #0d1b2a; color: #00ff88; font: bold 11pt "Segoe UI";
                       border: 1px solid #415a77; padding: 4px; }
)css");
}

}  // namespace snip::app
