// Qt's grab of a scaled screen, the capture where the screen is not read directly (no shared
// memory, other platforms): whole logical pixels grabbed, the physical area cut out exactly.
// Its own program: the ratio is fixed when the application starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <cstdlib>
#include <memory>

#include "screen_pattern.h"
#include "snip/capture.h"
#include "x_screen.h"

namespace {

TEST(GrabOfAScaledScreen, HoldsThePhysicalPixelsOfTheArea) {
    snip::test::XScreen screen(640, 480, false);
    ::setenv("DISPLAY", screen.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_SCALE_FACTOR", "1.5", 1);
    int argc = 1;
    char name[] = "grab_scaled_test";
    char* argv[] = {name, nullptr};
    auto application = std::make_unique<QApplication>(argc, argv);
    QScreen* scaled = QGuiApplication::primaryScreen();
    ASSERT_EQ(scaled->devicePixelRatio(), 1.5);

    // Corners on and between logical pixels, and areas that reach the screen's edges.
    for (const QRect& area : {QRect(150, 96, 300, 210), QRect(151, 97, 447, 321), QRect(0, 0, 7, 5),
                              QRect(633, 473, 7, 7), QRect(0, 0, 640, 480)}) {
        SCOPED_TRACE(std::to_string(area.x()) + "," + std::to_string(area.y()));
        const QImage picture = snip::overlay::grab_screen_area(scaled, area);
        ASSERT_EQ(picture.size(), area.size());
        int wrong = 0;
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x)
                wrong += (picture.pixel(x, y) | 0xff000000) !=
                         snip::test::pattern_colour(area.x() + x, area.y() + y);
        EXPECT_EQ(wrong, 0);
    }
    application.reset();
}

}  // namespace
