// The overlay widget on Qt's offscreen platform: the selection it keeps and draws for each
// mouse event, the capture it schedules, and the capture helpers beneath it.
#define QTEST_QPA_MOUSE_HANDLING  // events travel through the window like real input
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "snip/capture.h"
#include "snip/snipper.h"
#include "support/full_disk.h"

namespace fs = std::filesystem;
using snip::overlay::Snipper;

namespace {

// Every pixel of the primary screen a colour of its own.
QImage pattern(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x & 255, y & 255, ((x >> 8) << 4) | (y >> 8)));
    return image;
}

int dimmed(int channel) {
    return channel * (255 - 150) / 255;
}

::testing::AssertionResult near_colour(QRgb actual, QRgb expected) {
    const int tolerance = 2;
    if (std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
        std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
        std::abs(qBlue(actual) - qBlue(expected)) <= tolerance &&
        std::abs(qAlpha(actual) - qAlpha(expected)) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "rgba(" << qRed(actual) << "," << qGreen(actual) << "," << qBlue(actual) << ","
           << qAlpha(actual) << ") instead of rgba(" << qRed(expected) << "," << qGreen(expected)
           << "," << qBlue(expected) << "," << qAlpha(expected) << ")";
}

class SnipperTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_tmpdir_ = qgetenv("TMPDIR");
        folder_ = fs::temp_directory_path() /
                  ("snip_widget_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ::setenv("TMPDIR", folder_.c_str(), 1);
        screen_ = QGuiApplication::primaryScreen()->geometry();
    }
    void TearDown() override {
        snipper_.reset();
        qputenv("TMPDIR", saved_tmpdir_);
        if (saved_tmpdir_.isNull())
            qunsetenv("TMPDIR");
        fs::remove_all(folder_);
    }

    Snipper& make(QImage picture = QImage()) {
        snipper_ = std::make_unique<Snipper>(QGuiApplication::primaryScreen(), picture);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(snipper_.get()));
        return *snipper_;
    }

    // Drawn as on an empty screen: what the overlay itself contributes.
    QImage drawn() {
        QImage image(snipper_->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        snipper_->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return image.convertToFormat(QImage::Format_ARGB32);
    }

    void press(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(snipper_.get(), button, Qt::NoModifier, at);
    }
    void move(QPoint to) { QTest::mouseMove(snipper_.get(), to); }
    void release(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseRelease(snipper_.get(), button, Qt::NoModifier, at);
    }

    QByteArray saved_tmpdir_;
    fs::path folder_;
    QRect screen_;
    std::unique_ptr<Snipper> snipper_;
};

TEST_F(SnipperTest, CoversThePrimaryScreenAsAFramelessTranslucentToolWindow) {
    Snipper& snipper = make();
    EXPECT_EQ(snipper.geometry(), screen_);
    EXPECT_TRUE(snipper.isVisible());
    EXPECT_TRUE(snipper.windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(snipper.windowFlags() &
                  (Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::WindowType_Mask),
              Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::Tool);
    EXPECT_TRUE(snipper.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(snipper.cursor().shape(), Qt::CrossCursor);
    EXPECT_FALSE(snipper.hasMouseTracking());
    EXPECT_TRUE(snipper.selection().isNull());
}

TEST_F(SnipperTest, PressShowsAOnePixelSquareAndMovesSpanTheSelection) {
    Snipper& snipper = make();
    press({100, 80});
    EXPECT_EQ(snipper.selection(), QRect(100, 80, 1, 1));
    move({300, 200});
    EXPECT_EQ(snipper.selection(), QRect(100, 80, 200, 120));
    move({20, 30});  // past the press point: the rectangle flips, corners stay ordered
    EXPECT_EQ(snipper.selection(), QRect(20, 30, 80, 50));
    move({100, 200});  // same column as the press
    EXPECT_EQ(snipper.selection(), QRect(100, 80, 0, 120));
    move({100, 80});  // back on the press point: nothing but the dim layer
    EXPECT_TRUE(snipper.selection().isNull());
    EXPECT_FALSE(snipper.capture_pending());
}

TEST_F(SnipperTest, OnlyTheLeftButtonStartsAndEndsASelection) {
    Snipper& snipper = make();
    // The right button cancels (the end-to-end overlay tests); the middle one does nothing.
    press({50, 50}, Qt::MiddleButton);
    move({150, 150});
    release({150, 150}, Qt::MiddleButton);
    EXPECT_TRUE(snipper.selection().isNull());
    EXPECT_FALSE(snipper.capture_pending());
    EXPECT_TRUE(snipper.isVisible());

    // A left release with no left press before it. Qt drops such a release when it saw the
    // button up, so it goes to the widget directly, as when the button was down at start.
    QMouseEvent lone_release(QEvent::MouseButtonRelease, QPointF(70, 70), QPointF(70, 70),
                             Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&snipper, &lone_release);
    EXPECT_FALSE(snipper.capture_pending());
    EXPECT_TRUE(snipper.isVisible());

    // Once started, moves redraw whichever button is held; a middle release ends nothing.
    press({10, 10});
    press({40, 40}, Qt::MiddleButton);
    move({60, 90});
    EXPECT_EQ(snipper.selection(), QRect(10, 10, 50, 80));
    release({60, 90}, Qt::MiddleButton);
    EXPECT_FALSE(snipper.capture_pending());
}

TEST_F(SnipperTest, NewLeftPressRestartsFromItsOwnPoint) {
    Snipper& snipper = make();
    press({10, 10});
    move({200, 200});
    press({300, 250});
    EXPECT_EQ(snipper.selection(), QRect(300, 250, 1, 1));
    move({310, 270});
    EXPECT_EQ(snipper.selection(), QRect(300, 250, 10, 20));
}

TEST_F(SnipperTest, AcceptedReleaseHidesTheOverlayOnceAndForAll) {
    Snipper& snipper = make();
    press({10, 10});
    release({60, 90});
    EXPECT_TRUE(snipper.capture_pending());
    EXPECT_FALSE(snipper.isVisible());
    press({200, 200});
    release({300, 300});  // ignored: the capture is already on its way
    EXPECT_TRUE(snipper.capture_pending());
}

TEST_F(SnipperTest, DrawsTheDimLayerAClearSelectionAndARedOutline) {
    make();
    const QRgb dim = qRgba(0, 0, 0, 150);
    EXPECT_TRUE(near_colour(drawn().pixel(5, 5), dim));

    press({100, 80});
    QImage image = drawn();
    EXPECT_TRUE(near_colour(image.pixel(100, 80), qRgb(255, 0, 0)));  // the 1x1 square
    EXPECT_TRUE(near_colour(image.pixel(130, 110), dim));

    move({300, 200});
    image = drawn();
    EXPECT_TRUE(near_colour(image.pixel(200, 140), qRgba(0, 0, 0, 0)));  // inside: clear
    for (QPoint edge : {QPoint(100, 140), QPoint(200, 80), QPoint(300, 140), QPoint(200, 200)})
        EXPECT_TRUE(near_colour(image.pixel(edge), qRgb(255, 0, 0))) << edge.x() << "," << edge.y();
    for (QPoint outside : {QPoint(50, 140), QPoint(200, 40), QPoint(350, 140), QPoint(200, 250)})
        EXPECT_TRUE(near_colour(image.pixel(outside), dim)) << outside.x() << "," << outside.y();

    move({100, 80});
    image = drawn();
    EXPECT_TRUE(near_colour(image.pixel(100, 80), dim));
}

// Without a compositing manager the overlay paints the screen's picture itself: dimmed outside
// the selection, unchanged inside it, and opaque everywhere.
TEST_F(SnipperTest, WithAScreenPictureDrawsItDimmedAndClearInsideTheSelection) {
    const QImage screen = pattern(screen_.size());
    make(screen);
    press({100, 80});
    move({300, 200});
    const QImage image = drawn();
    for (QPoint inside : {QPoint(250, 150), QPoint(102, 82), QPoint(297, 197)})
        EXPECT_TRUE(near_colour(image.pixel(inside), screen.pixel(inside)));
    for (QPoint outside : {QPoint(250, 20), QPoint(20, 150), QPoint(350, 199), QPoint(250, 250)}) {
        const QRgb original = screen.pixel(outside);
        EXPECT_TRUE(near_colour(
            image.pixel(outside),
            qRgb(dimmed(qRed(original)), dimmed(qGreen(original)), dimmed(qBlue(original)))))
            << outside.x() << "," << outside.y();
    }
    EXPECT_TRUE(near_colour(image.pixel(100, 140), qRgb(255, 0, 0)));
}

// The whole capture on the event loop, cut from the screen's picture: the file appears only
// after the 400 ms timer and the 50 ms sleep, and holds exactly the released rectangle.
TEST_F(SnipperTest, CaptureWritesThePathOfANewPngAfterTheDelay) {
    const QImage screen = pattern(screen_.size());
    make(screen);
    press({300, 200});
    move({120, 90});
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    QElapsedTimer since_release;
    since_release.start();
    release({100, 80});
    const auto saved = [&] { return !QDir(folder_.c_str()).entryList({"*.png"}).isEmpty(); };
    EXPECT_TRUE(QTest::qWaitFor(saved, 5000));
    const qint64 took = since_release.elapsed();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_GE(took, 450);
    EXPECT_EQ(err, "");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    const QString path = QString::fromStdString(out.substr(0, out.size() - 1));
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(folder_.c_str()).absolutePath());
    EXPECT_TRUE(path.endsWith(".png"));
    const QImage captured(path, "PNG");
    ASSERT_EQ(captured.size(), QSize(200, 120));
    EXPECT_EQ(captured.convertToFormat(QImage::Format_RGB32), screen.copy(100, 80, 200, 120));
}

TEST_F(SnipperTest, ClickCapturesNothingAndReportsAnError) {
    make(pattern(screen_.size()));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    press({100, 80});
    release({100, 80});
    QTest::qWait(700);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("ERROR: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_TRUE(QDir(folder_.c_str()).entryList(QDir::Files).isEmpty());
}

// A full disk, as a file size limit makes it: the save fails and leaves no file behind, neither
// an empty nor a partial PNG.
TEST_F(SnipperTest, SaveThatFailsLeavesNoFileBehind) {
    const auto result = [] {
        const snip::test::ScopedFullDisk full_disk(1024);
        return snip::overlay::save_to_temporary_png(pattern({400, 300}));
    }();

    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.error.startsWith("cannot save the picture")) << result.error.toStdString();
    EXPECT_TRUE(QDir(folder_.c_str()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(CaptureHelpers, CutFromThePictureKeepsTheSelectionsSizeAndPlace) {
    const QImage screen = pattern({400, 300});
    const QImage& picture = screen;
    const QPoint origin(1000, 50);  // a primary screen right of another one
    QString error;

    QImage cut =
        snip::overlay::grab_area(nullptr, QRect(1010, 60, 30, 20), picture, origin, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(cut.convertToFormat(QImage::Format_RGB32), screen.copy(10, 10, 30, 20));

    // Reaching left of the screen: the part off the picture is black, the rest in place.
    cut = snip::overlay::grab_area(nullptr, QRect(990, 60, 30, 20), picture, origin, &error);
    const QImage& image = cut;
    ASSERT_EQ(image.size(), QSize(30, 20));
    EXPECT_EQ(image.pixel(5, 5), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(10, 0), screen.pixel(0, 10));
    EXPECT_EQ(image.pixel(29, 19), screen.pixel(19, 29));
}

TEST(CaptureHelpers, EmptyAreaIsAFailure) {
    const QImage picture = pattern({100, 100});
    for (const QRect& area : {QRect(10, 10, 0, 0), QRect(10, 10, 0, 5), QRect(10, 10, 5, 0)}) {
        QString error;
        EXPECT_TRUE(snip::overlay::grab_area(nullptr, area, picture, {}, &error).isNull());
        EXPECT_TRUE(error.contains("empty")) << error.toStdString();
        EXPECT_TRUE(snip::overlay::grab_area(nullptr, area, QImage(), {}, &error).isNull());
    }
}

TEST(CaptureHelpers, EverySaveIsANewPngFile) {
    const QImage picture = pattern({40, 30});
    const auto first = snip::overlay::save_to_temporary_png(picture);
    const auto second = snip::overlay::save_to_temporary_png(picture);
    ASSERT_TRUE(first.ok() && second.ok()) << first.error.toStdString();
    EXPECT_NE(first.path, second.path);
    EXPECT_TRUE(first.path.startsWith(QDir::tempPath() + "/"));
    EXPECT_TRUE(first.path.endsWith(".png"));
    EXPECT_EQ(QImage(first.path, "PNG").convertToFormat(QImage::Format_RGB32), picture);
    QFile::remove(first.path);
    QFile::remove(second.path);
}

TEST(CaptureHelpers, SaveIntoAMissingFolderFails) {
    const QByteArray before = qgetenv("TMPDIR");
    qputenv("TMPDIR", "/nonexistent/snip/folder");
    const auto result = snip::overlay::save_to_temporary_png(pattern({4, 4}));
    qputenv("TMPDIR", before);
    if (before.isNull())
        qunsetenv("TMPDIR");
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.path, "");
    EXPECT_FALSE(result.error.isEmpty());
}

}  // namespace
