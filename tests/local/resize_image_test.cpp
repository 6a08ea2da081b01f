/*
 * Runs resize_image on real files in the fixture's home_ directory and checks what it leaves
 * behind: the bytes on disk, the decoded picture and the debug log. A test writes a picture or raw
 * bytes, remembers them where they must survive, calls resize_image and then compares. The call
 * returns nothing to these tests, so the log lines are how they tell a resize, a picture within
 * the limit and an error apart. Parameterized suites cover sizes, channel layouts and refused
 * formats; single tests cover pixel accuracy, damaged files, a full disk and two threads.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include "local/pictures.h"
#include "local_fixture.h"
#include "support/full_disk.h"
#include "test_pictures.h"

namespace fs = std::filesystem;
using snip::local::resize_image;
using snip::test::decode;
using snip::test::Decoded;
using snip::test::is_png;
using snip::test::PictureShape;
using snip::test::read_bytes;
using snip::test::save_picture;
using snip::test::save_pixels;
using snip::test::write_bytes;

namespace {

using Lines = std::vector<std::string>;

std::string size_text(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

class ResizeImageTest : public snip::test::LocalFixture {};

struct SizeCase {
    const char* file;
    int width;
    int height;
    int new_width;  // 0: the file is not touched
    int new_height;
};

// GoogleTest finds this by argument type and uses it in failure messages; without it the struct
// would be printed as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.file << " " << c.width << "x" << c.height;
}

// WithParamInterface is added to the fixture because that already derives from testing::Test;
// TestWithParam would bring in a second Test base.
class ResizeSizeTest : public ResizeImageTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ResizeSizeTest, FitsTheLongerSideAndRewritesAsPng) {
    const SizeCase& c = GetParam();
    const fs::path path = home_ / c.file;
    save_picture(path, {c.width, c.height});
    const std::string before = read_bytes(path);

    // The limit is given here; the tests that leave it out get results that fit a default of 1500
    // as well.
    resize_image(path.string(), 1500);

    const std::string check =
        "[CHECK SIZE] " + std::string(c.file) + ": before resize " + size_text(c.width, c.height);
    // The log must hold the size check and nothing else, so a picture within the limit is neither
    // resized nor reported as an error.
    if (c.new_width == 0) {
        EXPECT_EQ(read_bytes(path), before);
        EXPECT_EQ(debug_lines(), Lines{check});
        return;
    }
    EXPECT_TRUE(is_png(read_bytes(path))) << "PNG data, whatever the name";
    const Decoded after = decode(path);
    EXPECT_EQ(size_text(after.width, after.height), size_text(c.new_width, c.new_height));
    // The loader is chosen by content, so photo.jpg must also be read as PNG after the resize.
    EXPECT_EQ(after.loader, "pngload");
    // Comparing the whole log fixes the order, size check before resize, and shows that no error
    // was added.
    EXPECT_EQ(debug_lines(), (Lines{check, "[RESIZE] " + std::string(c.file) + ": " +
                                               size_text(c.width, c.height) + " → (" +
                                               std::to_string(c.new_width) + ", " +
                                               std::to_string(c.new_height) + ")"}));
}

INSTANTIATE_TEST_SUITE_P(Limit1500,
                         ResizeSizeTest,
                         ::testing::Values(SizeCase{"fits.png", 1500, 1000, 0, 0},
                                           SizeCase{"small.jpg", 800, 600, 0, 0},
                                           SizeCase{"a.png", 1501, 1000, 1500, 999},
                                           SizeCase{"b.png", 1505, 1000, 1499, 996},
                                           SizeCase{"screen.png", 1920, 1080, 1500, 843},
                                           SizeCase{"c.png", 3000, 2000, 1500, 1000},
                                           SizeCase{"tall.png", 1000, 4000, 375, 1500},
                                           SizeCase{"photo.jpg", 4032, 3024, 1500, 1125}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // dot of the file name cannot be used and the type is appended as
                             // _jpg or _png.
                             return size_text(info.param.width, info.param.height) +
                                    (std::string(info.param.file).find(".jpg") != std::string::npos
                                         ? "_jpg"
                                         : "_png");
                         });

TEST_F(ResizeImageTest, PixelsAreTheLanczos3ResampleStoredLosslessly) {
    const fs::path path = home_ / "screen.png";
    save_picture(path, {1920, 1080});
    VipsImage* original = vips_image_new_from_file(path.u8string().c_str(), nullptr);
    ASSERT_NE(original, nullptr);
    VipsImage* expected = nullptr;
    // Each axis has its own scale, 0.78125 across and 843/1080, about 0.7806, down, so that the
    // result is exactly 1500x843. A gap of 0 leaves out the box shrink that vips_resize can do
    // ahead of the kernel.
    ASSERT_EQ(vips_resize(original, &expected, 1500.0 / 1920, "vscale", 843.0 / 1080, "kernel",
                          VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr),
              0);
    // libvips works lazily: this call is what reads the file and resamples it, so it has to come
    // before resize_image replaces the file at the same path.
    std::size_t size = 0;
    void* pixels = vips_image_write_to_memory(expected, &size);
    const std::vector<std::uint8_t> reference(static_cast<std::uint8_t*>(pixels),
                                              static_cast<std::uint8_t*>(pixels) + size);
    g_free(pixels);
    g_object_unref(expected);
    g_object_unref(original);

    resize_image(path.string());

    EXPECT_TRUE(decode(path).samples == reference);
}

// At 1500/3001 the height of 1 becomes 0.4998 and is cut to 0. The picture can be read, so its
// size is logged first and the error follows as a second line.
TEST_F(ResizeImageTest, ThinPictureWhoseSideWouldBecomeZeroIsLeftAlone) {
    const fs::path path = home_ / "thin.png";
    save_picture(path, {3001, 1});
    const std::string before = read_bytes(path);
    resize_image(path.string());
    EXPECT_EQ(read_bytes(path), before);
    const Lines lines = debug_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[CHECK SIZE] thin.png: before resize 3001x1");
    EXPECT_EQ(lines[1].rfind("Resize error: ", 0), 0u) << lines[1];
}

// After the first call the longer side is exactly 1500, which counts as within the limit, so
// repeated calls do not encode again or lose quality.
TEST_F(ResizeImageTest, SecondCallFindsTheFileWithinTheLimit) {
    const fs::path path = home_ / "twice.png";
    save_picture(path, {3000, 2000});
    resize_image(path.string());
    const std::string once = read_bytes(path);
    resize_image(path.string());
    EXPECT_EQ(read_bytes(path), once);
    EXPECT_EQ(debug_lines().back(), "[CHECK SIZE] twice.png: before resize 1500x1000");
}

// The two inputs differ only in name, so the output may depend on neither the name nor the time of
// the call.
TEST_F(ResizeImageTest, SamePixelsGiveTheSameBytes) {
    save_picture(home_ / "one.png", {1800, 1200});
    fs::copy_file(home_ / "one.png", home_ / "two.png");
    resize_image((home_ / "one.png").string());
    resize_image((home_ / "two.png").string());
    EXPECT_EQ(read_bytes(home_ / "one.png"), read_bytes(home_ / "two.png"));
}

TEST_F(ResizeImageTest, ExifOrientationIsNotApplied) {
    const fs::path path = home_ / "rotated.jpg";
    const snip::local::VipsHandle image = snip::test::pattern_image({2000, 1000});
    // If the tag were applied, the picture would count as 1000x2000 and come out at 750x1500
    // instead of 1500x750.
    vips_image_set_int(image.get(), VIPS_META_ORIENTATION, 6);  // "rotate 90° to view"
    snip::test::save_image(image.get(), path);

    resize_image(path.string());

    const Decoded after = decode(path);
    EXPECT_EQ(size_text(after.width, after.height), "1500x750");
}

TEST_F(ResizeImageTest, SixteenBitComesOutAsTheEightBitPicture) {
    // The 16-bit samples repeat the 8-bit ones in both bytes, so both must give equal results.
    save_picture(home_ / "deep.png", {1600, 900, 3, true});
    // A byte such as 0x5A is stored as 0x5A5A in the deep file, so reducing to 8 bits has to give
    // 0x5A back.
    save_picture(home_ / "flat.png", {1600, 900, 3, false});
    resize_image((home_ / "deep.png").string());
    resize_image((home_ / "flat.png").string());
    const Decoded deep = decode(home_ / "deep.png");
    EXPECT_EQ(deep.format, VIPS_FORMAT_UCHAR);
    EXPECT_TRUE(deep.samples == decode(home_ / "flat.png").samples);
}

TEST_F(ResizeImageTest, AlphaIsKeptAndHiddenColourDoesNotBleed) {
    // Left half opaque red, right half fully transparent green.
    const PictureShape shape{1600, 400, 4};
    // Resampling mixes pixels across the border at column 800. Weighted by alpha, the green there
    // counts for nothing; averaged without it, green would show in the half-transparent pixels
    // along the edge.
    std::vector<std::uint8_t> pixels(1600u * 400u * 4u);
    for (std::size_t i = 0; i < 1600u * 400u; ++i) {
        const bool left = (i % 1600) < 800;
        pixels[i * 4 + 0] = left ? 255 : 0;
        pixels[i * 4 + 1] = left ? 0 : 255;
        pixels[i * 4 + 2] = 0;
        pixels[i * 4 + 3] = left ? 255 : 0;
    }
    const fs::path path = home_ / "cut.png";
    save_pixels(path, shape, pixels);

    resize_image(path.string());

    const Decoded after = decode(path);
    // Stops here if alpha was lost, because the loop and the indexes below step through four
    // samples a pixel.
    ASSERT_EQ(after.bands, 4);
    int visible_green = 0;
    for (std::size_t i = 0; i + 3 < after.samples.size(); i += 4)
        if (after.samples[i + 3] > 0 && after.samples[i + 1] > 0)
            ++visible_green;
    EXPECT_EQ(visible_green, 0);
    EXPECT_EQ(after.samples[3], 255) << "left edge opaque";
    // The last sample of the first row, index 5999 at a width of 1500, is the alpha of its
    // rightmost pixel.
    EXPECT_EQ(after.samples[after.width * 4 - 1], 0) << "right edge transparent";
}

// The interpretation is needed besides the band count: RGBA and CMYK both have four bands, and
// only this tells whether the fourth is alpha or ink.
struct LayoutCase {
    const char* name;
    const char* file;
    int bands;
    VipsInterpretation saved_as;
    bool palette;
    int bands_after;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

class ResizeLayoutTest : public ResizeImageTest,
                         public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ResizeLayoutTest, KeepsGreyColourAndAlpha) {
    const LayoutCase& c = GetParam();
    const fs::path path = home_ / c.file;
    const snip::local::VipsHandle pattern = snip::test::pattern_image({1600, 1000, c.bands});
    VipsImage* typed = nullptr;
    // vips_copy changes only the label on the image and leaves the samples as they are, so the
    // same pattern can serve as grey, RGB or CMYK.
    ASSERT_EQ(vips_copy(pattern.get(), &typed, "interpretation", c.saved_as, nullptr), 0);
    const snip::local::VipsHandle image(typed);
    snip::test::save_image(image.get(), path, c.palette);

    resize_image(path.string());

    const Decoded after = decode(path);
    EXPECT_EQ(after.loader, "pngload");
    EXPECT_EQ(after.bands, c.bands_after);
    // 1000 * 0.9375 is 937.5, cut to 937.
    EXPECT_EQ(size_text(after.width, after.height), "1500x937");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts,
    ResizeLayoutTest,
    ::testing::Values(
        LayoutCase{"GreyJpeg", "grey.jpg", 1, VIPS_INTERPRETATION_B_W, false, 1},
        LayoutCase{"GreyAlphaPng", "grey_alpha.png", 2, VIPS_INTERPRETATION_B_W, false, 2},
        LayoutCase{"RgbPng", "rgb.png", 3, VIPS_INTERPRETATION_sRGB, false, 3},
        // Its alpha is opaque everywhere, so the file leaves it out.
        LayoutCase{"OpaqueRgbaPngAsRgb", "rgba.png", 4, VIPS_INTERPRETATION_sRGB, false, 3},
        LayoutCase{"PalettePngInColour", "palette.png", 3, VIPS_INTERPRETATION_sRGB, true, 3},
        LayoutCase{"CmykJpegAsRgb", "cmyk.jpg", 4, VIPS_INTERPRETATION_CMYK, false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    const char* file;
    std::string bytes;
};

// Prints the name alone and so keeps the file's bytes out of failure messages.
void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class ResizeRefusedTest : public ResizeImageTest,
                          public ::testing::WithParamInterface<RefusedCase> {};

// Unlike the thin picture, these files are turned down before any size is logged, so the error is
// the only line.
TEST_P(ResizeRefusedTest, OnlyLogsAResizeErrorAndKeepsEveryByte) {
    const fs::path path = home_ / GetParam().file;
    write_bytes(path, GetParam().bytes);

    resize_image(path.string());

    EXPECT_EQ(read_bytes(path), GetParam().bytes);
    const Lines lines = debug_lines();
    ASSERT_EQ(lines.size(), 1u) << "no [CHECK SIZE] line";
    EXPECT_EQ(lines[0].rfind("Resize error: ", 0), 0u) << lines[0];
}

// The page is 2000x3000 and the drawing below 3000x2000, both over the limit, so an accepted one
// would be rewritten and the byte comparison would notice.
const std::string PDF =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 2000 3000]>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";
const std::string SVG = R"(<svg xmlns="http://www.w3.org/2000/svg" width="3000" height="2000">)"
                        R"(<rect width="3000" height="2000" fill="red"/></svg>)";

// The PDF is tried under two names, because a .png ending must not get it accepted.
INSTANTIATE_TEST_SUITE_P(NoPicture,
                         ResizeRefusedTest,
                         ::testing::Values(RefusedCase{"Pdf", "scan.pdf", PDF},
                                           RefusedCase{"PdfNamedPng", "scan.png", PDF},
                                           RefusedCase{"Svg", "drawing.svg", SVG},
                                           RefusedCase{"Text", "notes.txt", "hello\n"},
                                           RefusedCase{"Empty", "empty.png", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The call has to return normally and report the missing file through the log only.
TEST_F(ResizeImageTest, MissingFileIsAResizeError) {
    resize_image((home_ / "gone.png").string());
    const Lines lines = debug_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Resize error: ", 0), 0u);
}

TEST_F(ResizeImageTest, GifIsRefusedThoughLibvipsCouldReadIt) {
    const fs::path path = home_ / "anim.gif";
    // At 2000 pixels wide the GIF is over the limit, so unchanged bytes cannot be explained by a
    // picture that already fits.
    ASSERT_EQ(vips_gifsave(snip::test::pattern_image({2000, 100}).get(), path.u8string().c_str(),
                           nullptr),
              0)
        << vips_error_buffer();
    const std::string before = read_bytes(path);

    resize_image(path.string());

    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(debug_lines_starting("Resize error: ").size(), 1u);
    EXPECT_TRUE(debug_lines_starting("[CHECK SIZE]").empty());
}

TEST_F(ResizeImageTest, TruncatedPicturesAreErrorsAndKeptAsTheyWere) {
    for (const char* name : {"cut.png", "cut.jpg"}) {
        const fs::path path = home_ / name;
        save_picture(path, {2400, 1600});
        const std::string whole = read_bytes(path);
        const std::string half = whole.substr(0, whole.size() / 2);
        write_bytes(path, half);
        // The log keeps growing over both names, so the errors are counted before each call and
        // must rise by exactly one. Whether a size line comes first is left open.
        const std::size_t errors_before = debug_lines_starting("Resize error: ").size();

        resize_image(path.string());

        EXPECT_EQ(read_bytes(path), half) << name;
        EXPECT_EQ(debug_lines_starting("Resize error: ").size(), errors_before + 1) << name;
    }
}

TEST_F(ResizeImageTest, FailedWriteLeavesTheEarlierContent) {
    // An empty reason means that a full disk can be simulated here; otherwise the test is skipped
    // with the reason as its message.
    if (const std::string why = snip::test::ScopedFullDisk::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const fs::path path = home_ / "big.png";
    save_picture(path, {2400, 1600});
    const std::string before = read_bytes(path);

    {
        // Allows 16,384 bytes, and only inside this block, so that the checks afterwards run under
        // normal conditions.
        const snip::test::ScopedFullDisk full_disk(16 * 1024);
        resize_image(path.string());
    }

    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(debug_lines_starting("Resize error: ").size(), 1u);
    EXPECT_TRUE(debug_lines_starting("[RESIZE]").empty());
    // The picture must be the only entry, so the fixture may not keep files of its own in home_
    // either.
    for (const auto& entry : fs::directory_iterator(home_))
        EXPECT_EQ(entry.path(), path) << "no temporary file left behind";
}

TEST_F(ResizeImageTest, TwoWorkersResizeAtTheSameTime) {
    save_picture(home_ / "snip.png", {2600, 1400});
    save_picture(home_ / "upload.jpg", {1400, 2600});
    // The threads work on different files but write to the same debug log. One picture is wide and
    // the other tall, so both directions of scaling run side by side.
    std::thread snip([&] { resize_image((home_ / "snip.png").string()); });
    std::thread upload([&] { resize_image((home_ / "upload.jpg").string()); });
    // Both have to be joined before decoding, as the files are final only when resize_image has
    // returned.
    snip.join();
    upload.join();
    // 1400 * 1500 / 2600 is 807.69, cut to 807.
    EXPECT_EQ(size_text(decode(home_ / "snip.png").width, decode(home_ / "snip.png").height),
              "1500x807");
    EXPECT_EQ(size_text(decode(home_ / "upload.jpg").width, decode(home_ / "upload.jpg").height),
              "807x1500");
    EXPECT_TRUE(debug_lines_starting("Resize error").empty());
}

}  // namespace
