/*
 * Tests three start-up rules on their own: which arguments choose snip mode, where the window
 * first goes on a screen, and when a task put behind the first frame runs. The first two are
 * tables of input and expected output. The frame tests need an event loop, so they spin it until
 * the task has run, then show the widget again and keep spinning to catch a second run.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "app/run_mode.h"
#include "app/window_look.h"
#include "app_fixture.h"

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
    // The expected corner is x = floor((width - 1000) / 2) and y = floor((height - 1200) / 3). For
    // 1280x1000 that gives 140 and -200 / 3 = -66.7, so -67; 999x1199 gives -1, -1 where
    // truncation would give 0, 0.
    const std::vector<std::pair<QSize, QPoint>> cases = {
        {{1920, 1080}, {460, -40}}, {{1366, 768}, {183, -144}}, {{1280, 1000}, {140, -67}},
        {{2560, 1440}, {780, 80}},  {{800, 600}, {-100, -200}}, {{1001, 1201}, {0, 0}},
        {{999, 1199}, {-1, -1}},
    };
    for (const auto& [screen, corner] : cases)
        EXPECT_EQ(app::initial_window_position(screen), corner)
            << screen.width() << "x" << screen.height();
}

class PaintCounter final : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

void settle() {
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// What main mode puts behind the first frame must come after it, and only once.
TEST(AfterFirstFrame, RunsOnceJustAfterTheFirstPaintNotAgainOnLaterOnes) {
    PaintCounter window;
    window.resize(200, 100);
    std::vector<int> paints_when_run;
    // The 60 s limit lies far beyond the 5 s wait below, so only the paint can have started the
    // task.
    app::after_first_frame(
        &window, [&] { paints_when_run.push_back(window.paints); }, std::chrono::seconds(60));
    window.show();
    EXPECT_TRUE(paints_when_run.empty()) << "ran inside show(), before any frame";
    ASSERT_TRUE(pump_until([&] { return !paints_when_run.empty(); }, std::chrono::seconds(5)));
    EXPECT_GE(paints_when_run.front(), 1) << "ran before the first paint";

    window.hide();
    window.show();
    window.update();
    settle();
    EXPECT_EQ(paints_when_run.size(), 1u);
}

TEST(AfterFirstFrame, AWindowThatIsNeverShownStillGetsItsTaskAfterTheLimit) {
    QWidget window;
    int runs = 0;
    app::after_first_frame(
        &window, [&] { ++runs; }, std::chrono::milliseconds(50));
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(pump_until([&] { return runs > 0; }, std::chrono::seconds(5)));
    // The first paint comes after the limit has already run the task, and must not run it again.
    window.show();
    settle();
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace snip::test
