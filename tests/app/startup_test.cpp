#include <gtest/gtest.h>

#include "app/run_mode.h"
#include "app/window_look.h"

namespace snip::test {
namespace {

TEST(RunModeChoice, OnlyAnArgumentExactlyEqualToQtSnipSelectsSnipMode) {
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{}, false},
        {{"--qt-snip"}, true},
        {{"foo", "--qt-snip"}, true},
        {{"a", "b", "--qt-snip", "c"}, true},
        {{"--qt-snipper"}, false},
        {{"--QT-SNIP"}, false},
        {{"--qt-snip="}, false},
        {{" --qt-snip"}, false},
        {{"-qt-snip"}, false},
    };
    for (const auto& [arguments, snip] : cases) {
        std::string joined;
        for (const auto& a : arguments)
            joined += "[" + a + "]";
        EXPECT_EQ(app::is_snip_mode(arguments), snip) << joined;
    }
}

TEST(WindowPlacement, CentredHorizontallyAThirdDownRoundedTowardMinusInfinity) {
    const std::vector<std::pair<QSize, QPoint>> cases = {
        {{1920, 1080}, {460, -40}}, {{1366, 768}, {183, -144}}, {{1280, 1000}, {140, -67}},
        {{2560, 1440}, {780, 80}},  {{800, 600}, {-100, -200}}, {{1001, 1201}, {0, 0}},
        {{999, 1199}, {-1, -1}},
    };
    for (const auto& [screen, corner] : cases)
        EXPECT_EQ(app::initial_window_position(screen), corner)
            << screen.width() << "x" << screen.height();
}

}  // namespace
}  // namespace snip::test
