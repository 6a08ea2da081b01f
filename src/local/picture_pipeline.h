// The libvips part of downscaling: a decoded picture resampled to an exact size and brought to
// the 8-bit layouts that PNG stores (grey, grey + alpha, RGB, RGBA).
#pragma once

#include "local/picture_file.h"
#include "local/png_writer.h"
#include "local/result.h"

namespace snip::local {

struct Size {
    long long width;
    long long height;
};

// Pulls the picture through the pipeline top to bottom into rows for the PNG writer. When it
// returns, every libvips object is gone, and with them the open source file.
Result<PngRows> resampled_rows(VipsHandle picture, Size size);

}  // namespace snip::local
