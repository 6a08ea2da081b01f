// Pictures made for the tests with libvips, and ways to look inside the results.
#pragma once

#include <vips/vips.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "local/picture_file.h"

namespace snip::test {

struct PictureShape {
    int width = 0;
    int height = 0;
    int bands = 3;
    bool sixteen_bit = false;
};

// A test pattern with both gradients and edges: the first band rises from left to right, the
// second from top to bottom, the third is a checkerboard of 8-pixel squares, a fourth (alpha)
// is opaque. 16-bit samples repeat the 8-bit value in both bytes.
local::VipsHandle pattern_image(const PictureShape& shape);

// Saves as PNG, or as JPEG when the path ends in .jpg/.jpeg; throws on failure.
void save_image(VipsImage* image, const std::filesystem::path& path, bool palette = false);
void save_picture(const std::filesystem::path& path, const PictureShape& shape);
// 8-bit samples, rows one after the other.
void save_pixels(const std::filesystem::path& path,
                 const PictureShape& shape,
                 const std::vector<std::uint8_t>& pixels);

// A fully decoded picture (failing on any decode problem) with its samples.
struct Decoded {
    int width = 0;
    int height = 0;
    int bands = 0;
    VipsBandFormat format = VIPS_FORMAT_NOTSET;
    std::string loader;
    std::vector<std::uint8_t> samples;
};
Decoded decode(const std::filesystem::path& path);

bool is_png(const std::string& bytes);

}  // namespace snip::test
