// PNG encoding tuned for the smallest file in little time. Each filter plan is tried on a
// sample of the rows with a medium deflate; the best plan, and the runner-up when the two are
// close, is then compressed in full with a strong deflate (libdeflate), on two threads, and the
// smaller file wins. The same pixels always give the same bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "local/png_filters.h"
#include "local/result.h"

namespace snip::local {

// A picture laid out as PNG stores it: each row after one byte for its filter type. It can be
// filled row by row and then filtered where it lies, with no second copy of the picture.
class PngRows {
public:
    PngRows(int width, int height, int channels);  // contents undefined until filled

    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }
    std::size_t pitch() const { return static_cast<std::size_t>(width_) * channels_ + 1; }
    std::size_t size() const { return pitch() * static_cast<std::size_t>(height_); }
    std::uint8_t* row(int y) { return bytes_.get() + pitch() * static_cast<std::size_t>(y) + 1; }
    std::uint8_t* data() { return bytes_.get(); }
    PixelRows pixels() const { return {bytes_.get() + 1, width_, height_, channels_, pitch()}; }

    // Drops an alpha channel that is opaque in every pixel, and keeps one grey channel where
    // red, green and blue are equal in every pixel: the same pixels in a third of the bytes
    // (text pages, many screenshots). Returns the channels left.
    int drop_redundant_channels();

private:
    int width_;
    int height_;
    int channels_;
    std::unique_ptr<std::uint8_t[]> bytes_;
};

// The deflate levels of the final compression. Level 8 comes within 0.1 % of level 9 on pages,
// screenshots and photographs, and is 10-20 % faster. Level 10, libdeflate's first with
// near-optimal parsing, is 3-6 % smaller again; on photographs, whose filtered rows still
// compress to a fifth of their size or more, that makes the file smaller than zlib's best
// (Pillow's optimize=True) for about a third more time, while on pages and screenshots it
// costs several times as much for the same few per cent.
inline constexpr int PNG_DEFLATE_LEVEL = 8;
inline constexpr int PNG_PHOTO_DEFLATE_LEVEL = 10;
inline constexpr std::size_t PHOTO_PERCENT = 20;

// A complete PNG file: 8-bit samples, no interlacing, no metadata chunks. 1 to 4 channels:
// grey, grey + alpha, RGB, RGBA.
Result<std::string> encode_smallest_png(PngRows rows);

// One plan at one deflate level (1..12); what the choice above picks from, open to tests.
Result<std::string> encode_png(const PixelRows& pixels, FilterPlan plan, int level);

}  // namespace snip::local
