/*
 * Encodes generated pictures to PNG, reads them back with libvips and compares the pixels, so an
 * independent decoder judges the result. Image holds the reference samples and gives them out in
 * two forms: a view for encode_png and filter_rows, and a filled PngRows for encode_smallest_png
 * and filter_in_place. The helpers build noise, page-like strokes or exact small pictures without
 * outside files. Further tests compare sizes between filter plans, check which channels are
 * dropped and expect impossible layouts to fail.
 */
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "local/png_writer.h"

using snip::local::encode_png;
using snip::local::encode_smallest_png;
using snip::local::FilterPlan;
using snip::local::PixelRows;

namespace {

// Samples lie row after row without padding, channels interleaved, so sample c of pixel (x, y) is
// at (y * width + x) * channels + c.
struct Image {
    int width;
    int height;
    int channels;
    std::vector<std::uint8_t> samples;

    // Passes the address of samples, so the Image has to outlive the view and keep its vector
    // unresized.
    PixelRows rows() const { return {samples.data(), width, height, channels}; }
    // Builds a new PngRows on each call, since filtering in place and dropping channels change the
    // rows they work on. Copying goes through row(y), so nothing here assumes how PngRows spaces
    // its rows.
    snip::local::PngRows png_rows() const {
        snip::local::PngRows rows(width, height, channels);
        const std::size_t length = std::size_t(width) * channels;
        for (int y = 0; y < height; ++y)
            std::copy_n(samples.data() + length * y, length, rows.row(y));
        return rows;
    }
};

// Noise over a gradient: every filter type wins somewhere.
Image noisy(int width, int height, int channels, unsigned seed) {
    // Sums above 255 wrap in the cast to a byte. Pixel (0, 0) gets 0 to 23 in its first channel,
    // 40 to 63 in the second, 80 to 103 in the third and 120 to 143 in the fourth. It is therefore
    // neither grey nor opaque, and encode_smallest_png has to keep all channels even at 1x1.
    Image image{width, height, channels,
                std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * channels)};
    // std::mt19937 gives the same sequence for a seed on every platform, so a failing picture can
    // be rebuilt from its sizes and seed.
    std::mt19937 random(seed);
    std::size_t at = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                image.samples[at++] = static_cast<std::uint8_t>(x * 3 + y + c * 40 + random() % 24);
    return image;
}

// Black glyph-like strokes on white, as on a scanned page.
Image text_page(int width, int height) {
    // Starts all white. Of every 24 rows the first 14 carry strokes, and of every five blocks of
    // 90 columns the last stays blank, such as columns 360 to 449. The three channels are equal
    // throughout, so the page is really grey.
    Image image{width, height, 3, std::vector<std::uint8_t>(std::size_t(width) * height * 3, 255)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((y % 24) < 14 && ((x * 7 + (y % 24) * 3) % 11 < 3) && (x / 90) % 5 != 4)
                for (int c = 0; c < 3; ++c)
                    image.samples[(std::size_t(y) * width + x) * 3 + c] = 0;
    return image;
}

// Decodes with libvips, failing on any damage.
std::vector<std::uint8_t> decode(const std::string& png, int& width, int& height, int& bands) {
    // A failed load returns an empty vector and leaves the sizes as the caller set them, so
    // expect_round_trip then reports mismatches against 0.
    VipsImage* image = nullptr;
    if (vips_pngload_buffer(const_cast<char*>(png.data()), png.size(), &image, "fail_on",
                            VIPS_FAIL_ON_WARNING, nullptr))
        return {};
    width = image->Xsize;
    height = image->Ysize;
    bands = image->Bands;
    std::size_t size = 0;
    // The pixels come in a block of their own, which stays valid after the image is released and
    // has to be freed with g_free.
    void* memory = vips_image_write_to_memory(image, &size);
    g_object_unref(image);
    std::vector<std::uint8_t> samples(static_cast<std::uint8_t*>(memory),
                                      static_cast<std::uint8_t*>(memory) + size);
    g_free(memory);
    return samples;
}

void expect_round_trip(const Image& image, const std::string& png) {
    int width = 0, height = 0, bands = 0;
    const auto samples = decode(png, width, height, bands);
    EXPECT_EQ(width, image.width);
    EXPECT_EQ(height, image.height);
    EXPECT_EQ(bands, image.channels);
    // Compared as a plain boolean, so a mismatch prints the message and not the contents of the
    // vectors.
    EXPECT_TRUE(samples == image.samples) << "pixels differ after decoding";
}

TEST(PngWriter, EveryPlanAndLayoutDecodesToTheSamePixels) {
    for (int channels = 1; channels <= 4; ++channels) {
        // The 1x1 picture has no left or upper neighbour, so its filters work with nothing but the
        // zeros that PNG assumes outside the picture.
        for (const auto& [width, height] :
             {std::pair{37, 23}, std::pair{129, 300}, std::pair{1, 1}}) {
            const Image image = noisy(width, height, channels, 7u * channels + width);
            for (FilterPlan plan : {FilterPlan::None, FilterPlan::Average, FilterPlan::Adaptive}) {
                SCOPED_TRACE(testing::Message() << channels << " channels " << width << "x"
                                                << height << " plan " << static_cast<int>(plan));
                const auto png = encode_png(image.rows(), plan, 6);
                ASSERT_TRUE(png.ok()) << png.error();
                expect_round_trip(image, png.value());

                std::vector<std::uint8_t> copied;
                snip::local::filter_rows(image.rows(), plan, 0, height, copied);
                // New rows for each plan, because filter_in_place overwrites them and the next
                // plan needs unfiltered samples.
                auto rows = image.png_rows();
                snip::local::filter_in_place(rows.data(), width, height, channels, plan);
                EXPECT_TRUE(std::equal(copied.begin(), copied.end(), rows.data()))
                    << "filtering in place gives the same bytes";
            }
            const auto best = encode_smallest_png(image.png_rows());
            ASSERT_TRUE(best.ok()) << best.error();
            expect_round_trip(image, best.value());
        }
    }
}

TEST(PngWriter, LargeOutputSpansSeveralDataChunks) {
    const Image image = noisy(1000, 800, 4, 1);  // 3.2 MB of samples, noise keeps it large
    const auto png = encode_png(image.rows(), FilterPlan::None, 1);
    ASSERT_TRUE(png.ok());
    // Guards the purpose of the test: at 2 MiB or less the output might not need several chunks.
    ASSERT_GT(png.value().size(), 2u << 20);
    expect_round_trip(image, png.value());
}

TEST(PngWriter, SmallestIsStableAndPicksThePlanThatSuitsThePicture) {
    const Image page = text_page(600, 800);
    const Image photo = noisy(600, 450, 3, 3);

    const auto page_png = encode_smallest_png(page.png_rows());
    const auto photo_png = encode_smallest_png(photo.png_rows());
    ASSERT_TRUE(page_png.ok());
    ASSERT_TRUE(photo_png.ok());
    // The second run starts from a new copy of the page, so only the encoder itself could make the
    // bytes differ.
    EXPECT_EQ(encode_smallest_png(page.png_rows()).value(), page_png.value())
        << "same bytes each time";

    for (FilterPlan plan : {FilterPlan::None, FilterPlan::Average, FilterPlan::Adaptive}) {
        // The page may tie with the plan that wins for it, while the photo has to be strictly
        // smaller than all three.
        const int level = snip::local::PNG_DEFLATE_LEVEL;
        EXPECT_LE(page_png.value().size(), encode_png(page.rows(), plan, level).value().size())
            << "page, plan " << static_cast<int>(plan);
        // A photograph gets the stronger level, and so comes out below every plan at the
        // ordinary one.
        EXPECT_LT(photo_png.value().size(), encode_png(photo.rows(), plan, level).value().size())
            << "photo, plan " << static_cast<int>(plan);
    }
}

// Samples of every pixel given as grey, RGB, grey + alpha or RGBA values.
Image from_pixels(int width, int height, int channels, const std::vector<int>& pixel_values) {
    // The list has to hold width * height * channels values, so a 2x1 RGB picture takes six.
    Image image{width, height, channels, {}};
    for (int value : pixel_values)
        image.samples.push_back(static_cast<std::uint8_t>(value));
    return image;
}

// Colour goes only if red, green and blue agree in every pixel, and alpha only if it is 255 in
// every pixel. One 201 between two 200s keeps RGB, and one alpha of 254 turns grey RGBA into two
// channels: 7, 255, 9, 254.
TEST(PngWriter, DropsChannelsThatAreTheSameInEveryPixel) {
    struct Case {
        const char* what;
        Image given;
        Image kept;
    };
    const std::vector<Case> cases = {
        {"grey in RGB", from_pixels(2, 1, 3, {10, 10, 10, 200, 200, 200}),
         from_pixels(2, 1, 1, {10, 200})},
        {"colour in the last pixel only", from_pixels(2, 1, 3, {10, 10, 10, 200, 201, 200}),
         from_pixels(2, 1, 3, {10, 10, 10, 200, 201, 200})},
        {"opaque colour", from_pixels(2, 1, 4, {1, 2, 3, 255, 4, 5, 6, 255}),
         from_pixels(2, 1, 3, {1, 2, 3, 4, 5, 6})},
        {"opaque grey", from_pixels(2, 1, 4, {7, 7, 7, 255, 9, 9, 9, 255}),
         from_pixels(2, 1, 1, {7, 9})},
        {"translucent grey", from_pixels(2, 1, 4, {7, 7, 7, 255, 9, 9, 9, 254}),
         from_pixels(2, 1, 2, {7, 255, 9, 254})},
        {"translucent colour", from_pixels(2, 1, 4, {7, 8, 7, 0, 9, 9, 9, 255}),
         from_pixels(2, 1, 4, {7, 8, 7, 0, 9, 9, 9, 255})},
        {"opaque grey + alpha", from_pixels(2, 1, 2, {3, 255, 4, 255}),
         from_pixels(2, 1, 1, {3, 4})},
        {"grey", from_pixels(2, 1, 1, {3, 4}), from_pixels(2, 1, 1, {3, 4})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These rows are changed by the drop, so the encoder below gets a copy that still has all
        // channels and must reduce it by itself.
        auto rows = c.given.png_rows();
        EXPECT_EQ(rows.drop_redundant_channels(), c.kept.channels);
        const auto png = encode_smallest_png(c.given.png_rows());
        ASSERT_TRUE(png.ok()) << png.error();
        expect_round_trip(c.kept, png.value());
    }

    // Rows kept where they lie: a picture taller and wider than one row comes out whole.
    Image page = text_page(301, 97);
    auto rows = page.png_rows();
    ASSERT_EQ(rows.drop_redundant_channels(), 1);
    // The expected grey is the first of every three samples, which is enough because the page's
    // channels are equal.
    Image grey{page.width, page.height, 1, {}};
    for (std::size_t at = 0; at < page.samples.size(); at += 3)
        grey.samples.push_back(page.samples[at]);
    // Read through row(y) after the drop, where a row now holds width samples instead of three
    // times as many.
    for (int y = 0; y < page.height; ++y) {
        ASSERT_TRUE(std::equal(rows.row(y), rows.row(y) + page.width,
                               grey.samples.begin() + std::size_t(y) * page.width))
            << "row " << y;
    }
    expect_round_trip(grey, encode_smallest_png(page.png_rows()).value());
}

TEST(PngWriter, RefusesLayoutsPngCannotHold) {
    EXPECT_FALSE(encode_smallest_png(snip::local::PngRows(4, 4, 5)).ok());
    EXPECT_FALSE(encode_smallest_png(snip::local::PngRows(0, 4, 3)).ok());
    // Room for the full 5-channel layout, 80 bytes, so the refusal is tested with a pointer that
    // covers all it claims.
    std::vector<std::uint8_t> samples(5 * 4 * 4);
    EXPECT_FALSE(encode_png({samples.data(), 4, 4, 5}, FilterPlan::None, 6).ok());
}

}  // namespace
