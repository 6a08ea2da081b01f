// snip_app --qt-snip, the real executable, on a private X server that shows a known picture,
// driven with synthetic input as a user would; with and without a compositing manager.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "screen_pattern.h"
#include "snip/launcher.h"
#include "x_screen.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using snip::test::pattern_colour;
using snip::test::XScreen;

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

struct Finished {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Sets environment variables of the test process, which a launched child inherits, and puts
// the old values back at the end of the scope.
class ScopedEnvironment {
public:
    void set(const char* name, const std::string& value) {
        const char* before = std::getenv(name);
        saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first, it->second->c_str(), 1);
            else
                ::unsetenv(it->first);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

class OverlayTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("snip_overlay_" + std::to_string(::getpid()) + "_" + std::to_string(GetParam()));
        fs::remove_all(folder_);
        tmp_ = folder_ / "tmp";
        for (const char* sub : {"tmp", "home", "runtime"})
            fs::create_directories(folder_ / sub);
        fs::permissions(folder_ / "runtime", fs::perms::owner_all);
        screen_ = std::make_unique<XScreen>(WIDTH, HEIGHT, GetParam());
    }
    void TearDown() override {
        if (child_ && child_->state() != QProcess::NotRunning) {
            child_->kill();
            child_->waitForFinished(-1);
        }
        child_.reset();
        screen_.reset();
        fs::remove_all(folder_);
    }

    // What the child gets on top of the test's own environment; the launcher case sets the
    // same on the test process, whose environment its child inherits.
    std::vector<std::pair<const char*, std::string>> child_environment() const {
        // libxkbcommon hands strndup a buffer without a final NUL, which ASan's strict string
        // checks take for an overflow; the rest of the sanitizer stays on in the child.
        const char* asan = std::getenv("ASAN_OPTIONS");
        return {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":strict_string_checks=0"},
                // No session bus: Qt would have libdbus start one for every child.
                {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                {"DISPLAY", screen_->display()},
                {"QT_QPA_PLATFORM", "xcb"},
                {"TMPDIR", tmp_.string()},
                {"HOME", (folder_ / "home").string()},
                {"XDG_CONFIG_HOME", (folder_ / "home").string()},
                {"XDG_CACHE_HOME", (folder_ / "home").string()},
                {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()}};
    }

    // Starts the overlay and waits until it is on the screen; `ahead`: as a child started ahead,
    // then told to show it.
    void start_overlay(bool ahead = false) {
        child_ = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : child_environment())
            environment.insert(name, QString::fromStdString(value));
        child_->setProcessEnvironment(environment);
        QStringList arguments{"--qt-snip"};
        if (ahead)
            arguments << snip::overlay::STANDBY_ARGUMENT;
        child_->start(SNIP_APP, arguments);
        ASSERT_TRUE(child_->waitForStarted(10000)) << child_->errorString().toStdString();
        if (ahead) {
            child_->write(QByteArray(snip::overlay::SHOW_COMMAND) + '\n');
            ASSERT_TRUE(child_->waitForBytesWritten(10000));
        }
        ASSERT_TRUE(screen_->wait_for_window_of(pid_t(child_->processId()), 10s))
            << "the overlay did not appear";
    }

    Finished wait_for_end() {
        Finished finished;
        EXPECT_TRUE(child_->waitForFinished(10000)) << "the overlay did not end";
        EXPECT_EQ(child_->exitStatus(), QProcess::NormalExit);
        finished.exit_code = child_->exitCode();
        finished.out = child_->readAllStandardOutput().toStdString();
        finished.err = child_->readAllStandardError().toStdString();
        return finished;
    }

    // After input that must change nothing: the overlay is still up well past the capture delay.
    void expect_still_waiting() {
        EXPECT_FALSE(child_->waitForFinished(800)) << "the overlay ended";
        EXPECT_TRUE(screen_->window_of_is_viewable(pid_t(child_->processId())));
    }

    void drag(QPoint from, QPoint to) {
        ASSERT_TRUE(screen_->xdotool(
            {"mousemove", std::to_string(from.x()), std::to_string(from.y()), "mousedown", "1",
             "mousemove", std::to_string(to.x()), std::to_string(to.y()), "mouseup", "1"}));
    }

    // While the button is held over `selection` (physical pixels, right and bottom excluded):
    // the screen shows dimmed around it, unchanged inside it, and the outline passes under the
    // pointer where the drag began.
    void expect_selection_shown(const QRect& selection) {
        const QPoint inside = selection.center(), corner = selection.topLeft() + QPoint(4, 4),
                     outside(selection.left() - 6, selection.center().y()),
                     edge(selection.left(), selection.center().y());
        const auto shown_as_is = [&](QPoint at) {
            return screen_->pixel(at.x(), at.y()) == pattern_colour(at.x(), at.y());
        };
        const auto looks_right = [&] {
            return shown_as_is(inside) && shown_as_is(corner) &&
                   snip::test::near_colour(
                       screen_->pixel(outside.x(), outside.y()),
                       snip::test::dimmed(pattern_colour(outside.x(), outside.y()))) &&
                   screen_->pixel(edge.x(), edge.y()) == qRgb(255, 0, 0);
        };
        bool shown = false;
        for (int i = 0; i < 300 && !shown; ++i, std::this_thread::sleep_for(10ms))
            shown = looks_right();
        EXPECT_TRUE(shown) << std::hex << "inside " << screen_->pixel(inside.x(), inside.y())
                           << " corner " << screen_->pixel(corner.x(), corner.y()) << " outside "
                           << screen_->pixel(outside.x(), outside.y()) << " edge "
                           << screen_->pixel(edge.x(), edge.y());
    }

    QStringList pictures() const {
        return QDir(QString::fromStdString(tmp_.string())).entryList({"*.png"}, QDir::Files);
    }

    // The launcher of the main process with the real child, the drag made once the overlay shows.
    // `environment` holds the child's environment, which the launcher passes on from ours.
    snip::overlay::SnipResult snip_through_launcher(QPoint from, QPoint to) {
        snip::overlay::SnipLaunch launch;
        launch.program = SNIP_APP;
        launch.time_limit = 20s;
        auto result = std::async(std::launch::async,
                                 [&] { return snip::overlay::run_qt_snip_subprocess(launch); });
        // The launcher's child is the only X client that shows a window.
        if (screen_->wait_for_window_of(0, 10s))
            drag(from, to);
        return result.get();
    }

    // The finished child printed the path of a new PNG that holds exactly `area` of the screen.
    void expect_capture_of(const Finished& finished, const QRect& area) {
        EXPECT_EQ(finished.exit_code, 0);
        EXPECT_EQ(finished.err.find("ERROR"), std::string::npos) << finished.err;
        ASSERT_FALSE(finished.out.empty());
        EXPECT_EQ(finished.out.back(), '\n');
        const std::string path = finished.out.substr(0, finished.out.size() - 1);
        EXPECT_EQ(fs::path(path).parent_path(), tmp_);
        EXPECT_EQ(fs::path(path).extension(), ".png");
        expect_picture_of(path, area);
    }

    static void expect_picture_of(const std::string& path, const QRect& area) {
        const QImage picture(QString::fromStdString(path), "PNG");
        ASSERT_EQ(picture.size(), area.size()) << path;
        int wrong = 0;
        QPoint first_wrong;
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x) {
                const QRgb pixel = picture.pixel(x, y);
                if (qRgb(qRed(pixel), qGreen(pixel), qBlue(pixel)) ==
                    pattern_colour(area.x() + x, area.y() + y))
                    continue;
                if (wrong++ == 0)
                    first_wrong = QPoint(x, y);
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels that are not the screen's, the first at " << first_wrong.x()
                            << "," << first_wrong.y() << ": " << std::hex
                            << picture.pixel(first_wrong) << " instead of "
                            << pattern_colour(area.x() + first_wrong.x(),
                                              area.y() + first_wrong.y());
    }

    fs::path folder_;
    fs::path tmp_;  // the child's temporary folder
    std::unique_ptr<XScreen> screen_;
    std::unique_ptr<QProcess> child_;
};

TEST_P(OverlayTest, DragInEitherDirectionCapturesTheScreenUnderIt) {
    const QRect area(QPoint(100, 80), QPoint(299, 199));  // right and bottom excluded: 200 x 120
    for (const auto& [from, to] : {std::pair{QPoint(100, 80), QPoint(300, 200)},
                                   std::pair{QPoint(300, 200), QPoint(100, 80)}}) {
        start_overlay();
        drag(from, to);
        expect_capture_of(wait_for_end(), area);
    }
    EXPECT_EQ(pictures().size(), 2);
}

TEST_P(OverlayTest, DragWithoutAreaGivesAnErrorLineAndNoFile) {
    for (const QPoint& to : {QPoint(150, 150), QPoint(150, 300), QPoint(300, 150)}) {
        start_overlay();
        drag({150, 150}, to);
        const Finished finished = wait_for_end();
        EXPECT_EQ(finished.exit_code, 0);
        EXPECT_EQ(finished.out, "");
        EXPECT_EQ(finished.err.rfind("ERROR: ", 0), 0u) << finished.err;
        EXPECT_EQ(finished.err.find('\n'), finished.err.size() - 1) << finished.err;
    }
    EXPECT_TRUE(pictures().isEmpty());
}

TEST_P(OverlayTest, MiddleButtonDoesNothing) {
    start_overlay();
    ASSERT_TRUE(screen_->xdotool({"mousemove", "50", "50", "mousedown", "2", "mousemove", "250",
                                  "100", "mouseup", "2", "click", "2"}));
    expect_still_waiting();
    drag({10, 20}, {40, 60});
    expect_capture_of(wait_for_end(), QRect(10, 20, 30, 40));
}

// Esc, or the right button at any moment before the left one is released, ends the overlay
// with the cancel's exit code, silently and without a picture.
TEST_P(OverlayTest, EscAndTheRightButtonCancel) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> ways = {
        {"esc", {"key", "Escape"}},
        {"esc during a drag",
         {"mousemove", "50", "50", "mousedown", "1", "mousemove", "200", "200", "key", "Escape"}},
        {"right click", {"mousemove", "300", "200", "click", "3"}},
        {"right click during a drag",
         {"mousemove", "50", "50", "mousedown", "1", "mousemove", "200", "200", "click", "3"}},
    };
    for (const auto& [name, input] : ways) {
        SCOPED_TRACE(name);
        start_overlay();
        ASSERT_TRUE(screen_->xdotool(input));
        const Finished finished = wait_for_end();
        ASSERT_TRUE(screen_->xdotool({"mouseup", "1"}));  // the drag's button, where one is held
        EXPECT_EQ(finished.exit_code, snip::overlay::CANCELLED_EXIT_CODE);
        EXPECT_EQ(finished.out, "");
        EXPECT_EQ(finished.err, "");
    }
    EXPECT_TRUE(pictures().isEmpty());
}

// The launcher's end, whichever way it ends, is the end of the child's input: the overlay goes
// with it, without a picture, also after the user has begun a drag.
TEST_P(OverlayTest, EndOfInputEndsTheOverlayWithoutAPicture) {
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "started ahead" : "started at once");
        start_overlay(ahead);
        ASSERT_TRUE(screen_->xdotool(
            {"mousemove", "50", "50", "mousedown", "1", "mousemove", "200", "200"}));
        child_->closeWriteChannel();
        const Finished finished = wait_for_end();
        ASSERT_TRUE(screen_->xdotool({"mouseup", "1"}));
        EXPECT_EQ(finished.exit_code, snip::overlay::DISMISSED_EXIT_CODE);
        EXPECT_EQ(finished.out, ahead ? std::string(snip::overlay::SHOWN_REPLY) + "\n" : "");
    }
    EXPECT_TRUE(pictures().isEmpty());
}

// The button already held down as the overlay appears: its release is not a selection.
TEST_P(OverlayTest, ReleaseWithoutPressIsIgnoredAndALaterDragWorks) {
    ASSERT_TRUE(screen_->xdotool({"mousemove", "400", "300", "mousedown", "1"}));
    start_overlay();
    ASSERT_TRUE(screen_->xdotool({"mousemove", "500", "400", "mouseup", "1"}));
    expect_still_waiting();
    drag({600, 450}, {520, 410});
    expect_capture_of(wait_for_end(), QRect(520, 410, 80, 40));
}

// What the user sees while selecting: the screen dimmed, the selection undimmed inside a red
// outline. Without a compositing manager this is the overlay's own picture of the screen.
TEST_P(OverlayTest, ScreenShowsDimmedWithTheSelectionClear) {
    start_overlay();
    ASSERT_TRUE(
        screen_->xdotool({"mousemove", "200", "100", "mousedown", "1", "mousemove", "450", "300"}));
    expect_selection_shown(QRect(200, 100, 250, 200));
    ASSERT_TRUE(screen_->xdotool({"mouseup", "1"}));
    expect_capture_of(wait_for_end(), QRect(200, 100, 250, 200));
}

// With a compositing manager the capture is a live grab after the overlay has gone; without
// one it is cut from the picture taken before the overlay appeared.
TEST_P(OverlayTest, CaptureIsLiveOnlyWithACompositor) {
    const bool compositor = GetParam();
    start_overlay();
    screen_->paint_solid(qRgb(10, 200, 30));
    drag({40, 40}, {60, 50});
    const Finished finished = wait_for_end();
    if (!compositor) {
        expect_capture_of(finished, QRect(40, 40, 20, 10));
        return;
    }
    ASSERT_FALSE(finished.out.empty());
    const QImage picture(QString::fromStdString(finished.out.substr(0, finished.out.size() - 1)));
    ASSERT_EQ(picture.size(), QSize(20, 10));
    EXPECT_EQ(picture.pixel(0, 0), qRgb(10, 200, 30));
    EXPECT_EQ(picture.pixel(19, 9), qRgb(10, 200, 30));
}

// The launcher in the main process with the real child: the path, or the text for the user.
TEST_P(OverlayTest, LauncherReturnsThePathOrTheFailureText) {
    ScopedEnvironment environment;
    for (const auto& [name, value] : child_environment())
        environment.set(name, value);
    for (const QPoint& to : {QPoint(130, 70), QPoint(30, 40)}) {
        const auto snip = snip_through_launcher({30, 40}, to);
        if (to == QPoint(30, 40)) {
            EXPECT_EQ(snip.error, snip::overlay::INVALID_PATH_TEXT);
        } else {
            ASSERT_TRUE(snip.ok()) << snip.error;
            expect_picture_of(snip.path, QRect(30, 40, 100, 30));
        }
    }
}

TEST_P(OverlayTest, LauncherReportsACancel) {
    ScopedEnvironment environment;
    for (const auto& [name, value] : child_environment())
        environment.set(name, value);
    snip::overlay::SnipLaunch launch;
    launch.program = SNIP_APP;
    launch.time_limit = 20s;
    auto result = std::async(std::launch::async,
                             [&] { return snip::overlay::run_qt_snip_subprocess(launch); });
    if (screen_->wait_for_window_of(0, 10s)) {
        EXPECT_TRUE(screen_->xdotool({"key", "Escape"}));
    }
    const auto snip = result.get();
    EXPECT_TRUE(snip.cancelled);
    EXPECT_EQ(snip.error, "");
    EXPECT_TRUE(pictures().isEmpty());
}

// A temporary folder whose name holds letters outside ASCII, as under a Windows profile such as
// C:\Users\Nguyễn: the path reaches the launcher whole, also when the locale is plain C.
TEST_P(OverlayTest, PathInAFolderWithVietnameseLettersReachesTheLauncher) {
    tmp_ = folder_ / "Nguyễn Văn Ánh tạm";
    fs::create_directories(tmp_);
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(std::string("LC_ALL=") + locale);
        ScopedEnvironment environment;
        for (const auto& [name, value] : child_environment())
            environment.set(name, value);
        environment.set("LC_ALL", locale);
        const auto snip = snip_through_launcher({30, 40}, {130, 70});
        ASSERT_TRUE(snip.ok()) << snip.error;
        EXPECT_EQ(fs::path(snip.path).parent_path(), tmp_);
        expect_picture_of(snip.path, QRect(30, 40, 100, 30));
    }
}

// A desktop whose primary screen lies right of another one: the overlay covers that screen, and
// the capture holds what was under the drag, grabbed live or cut from the screen's picture.
TEST_P(OverlayTest, CaptureOnAPrimaryScreenRightOfAnother) {
    screen_.reset();
    screen_ =
        std::make_unique<XScreen>(2 * WIDTH, HEIGHT, GetParam(), QRect(WIDTH, 0, WIDTH, HEIGHT));
    start_overlay();
    drag({WIDTH + 100, 80}, {WIDTH + 300, 200});
    expect_capture_of(wait_for_end(), QRect(WIDTH + 100, 80, 200, 120));
}

// A scaled screen, where Qt counts the overlay's coordinates in logical pixels: the picture holds
// the physical pixels under the drag, also where the pointer lies between two logical pixels,
// and the selection shown lines up with the pointer.
TEST_P(OverlayTest, ScaledScreenGivesThePhysicalPixelsUnderTheDrag) {
    struct Case {
        const char* variable;
        const char* ratio;
        QPoint from, to;
    };
    const Case cases[] = {
        {"QT_SCALE_FACTOR", "1.25", {100, 80}, {500, 360}},
        {"QT_SCALE_FACTOR", "2", {500, 360}, {100, 80}},
        {"QT_SCREEN_SCALE_FACTORS", "1.5", {100, 80}, {400, 290}},
        {"QT_SCREEN_SCALE_FACTORS", "1.5", {151, 97}, {598, 418}},
        {"QT_SCALE_FACTOR", "1.25", {33, 21}, {638, 478}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.ratio + " from " +
                     std::to_string(c.from.x()) + "," + std::to_string(c.from.y()));
        ScopedEnvironment environment;
        environment.set(c.variable, c.ratio);
        start_overlay();
        ASSERT_TRUE(screen_->xdotool({"mousemove", std::to_string(c.from.x()),
                                      std::to_string(c.from.y()), "mousedown", "1", "mousemove",
                                      std::to_string(c.to.x()), std::to_string(c.to.y())}));
        const QRect area = QRect(c.from, c.to).normalized().adjusted(0, 0, -1, -1);
        if (c.from.x() < c.to.x())
            expect_selection_shown(area);
        ASSERT_TRUE(screen_->xdotool({"mouseup", "1"}));
        expect_capture_of(wait_for_end(), area);
    }
}

// Monitors side by side, the overlay started with the pointer on one of them: it opens on that
// one, at that screen's ratio, and the picture holds its physical pixels under the drag.
TEST_P(OverlayTest, OpensOnTheScreenUnderThePointer) {
    const QRect small(0, 0, 1280, 1024), wide_right(1280, 0, 1920, 1080);
    struct Case {
        const char* name;
        std::vector<QRect> heads;  // the first is the primary
        const char* ratios;        // per screen, in the order of the heads
        QPoint from, to;
    };
    const Case cases[] = {
        {"the second screen", {small, wide_right}, "", {1500, 100}, {1900, 400}},
        {"the second screen at 1.5", {small, wide_right}, "1;1.5", {1501, 97}, {3199, 1079}},
        {"the primary at 1.5 beside one at 1", {small, wide_right}, "1.5;1", {100, 80}, {701, 511}},
        {"a screen left of the primary, at 1.25",
         {QRect(1280, 0, 1920, 1080), small},
         "1;1.25",
         {33, 21},
         {1201, 1003}},
        {"a screen above the primary, at 2",
         {QRect(0, 1024, 1920, 1080), small},
         "1;2",
         {100, 100},
         {900, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen_.reset();
        screen_ = std::make_unique<XScreen>(c.heads, GetParam());
        ScopedEnvironment environment;
        if (*c.ratios)
            environment.set("QT_SCREEN_SCALE_FACTORS", c.ratios);
        ASSERT_TRUE(screen_->xdotool(
            {"mousemove", std::to_string(c.from.x()), std::to_string(c.from.y())}));
        start_overlay();
        ASSERT_TRUE(screen_->xdotool(
            {"mousedown", "1", "mousemove", std::to_string(c.to.x()), std::to_string(c.to.y())}));
        const QRect area = QRect(c.from, c.to).adjusted(0, 0, -1, -1);
        expect_selection_shown(area);
        ASSERT_TRUE(screen_->xdotool({"mouseup", "1"}));
        expect_capture_of(wait_for_end(), area);
    }
}

// A child whose Qt application cannot start ends abnormally; its own words reach the user.
TEST(OverlayWithoutScreen, LauncherFailsWithTheChildsErrorText) {
    ScopedEnvironment environment;
    environment.set("DISPLAY", ":65000");  // no server there
    environment.set("QT_QPA_PLATFORM", "xcb");
    snip::overlay::SnipLaunch launch;
    launch.program = SNIP_APP;
    launch.time_limit = 20s;
    const auto snip = snip::overlay::run_qt_snip_subprocess(launch);
    EXPECT_FALSE(snip.ok());
    EXPECT_NE(snip.error.find("could not connect to display"), std::string::npos) << snip.error;
}

INSTANTIATE_TEST_SUITE_P(Desktop,
                         OverlayTest,
                         ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "with_compositor"
                                                           : "without_compositor");
                         });

}  // namespace
