/*
 * Shrinks a picture so that its longer side fits a limit and puts the result, encoded as PNG, in
 * place of the original. Opening, measuring, resampling, encoding and replacing follow one
 * another, and each step's result is checked before the next one uses it. The first failure ends
 * the run with a debug line, which is the caller's only sign of it.
 */
#include <string>

#include "base/debug_log.h"
#include "local/atomic_file.h"
#include "local/picture_file.h"
#include "local/picture_pipeline.h"
#include "local/pictures.h"
#include "local/png_writer.h"

namespace snip::local {
namespace {

// In double precision and truncated, so that a longer side of 1505 becomes 1499, not 1500.
Result<Size> fitted_size(int width, int height, int max_side) {
    if (max_side < 1)
        return Failure{"the limit must be at least 1 pixel: " + std::to_string(max_side)};
    const double scale = static_cast<double>(std::max(width, height)) / max_side;
    const Size size{static_cast<long long>(width / scale), static_cast<long long>(height / scale)};
    // Truncation can bring the shorter side of a long, thin picture to nothing: 4000x3 at a limit
    // of 1000 has scale 4, and 3 / 4 becomes 0.
    if (size.width < 1 || size.height < 1) {
        return Failure{"the new size would be " + std::to_string(size.width) + "x" +
                       std::to_string(size.height) + " pixels"};
    }
    return size;
}

}  // namespace

void resize_image(const std::string& path, int max_side) {
    // Declared outside the try block, so it is destroyed after the picture handle made inside,
    // also when an exception unwinds.
    const VipsThreadScope vips_thread;
    try {
        Result<VipsHandle> picture = open_picture(path);
        if (!picture.ok()) {
            debug("Resize error:", picture.error());
            return;
        }
        const int width = picture.value()->Xsize;
        const int height = picture.value()->Ysize;
        const std::string name = base_name(path);
        debug("[CHECK SIZE] " + name + ": before resize " + std::to_string(width) + "x" +
              std::to_string(height));
        // A picture already within the limit keeps its bytes. Past this test a valid limit gives a
        // scale above 1, so nothing is enlarged.
        if (std::max(width, height) <= max_side)
            return;

        Result<Size> size = fitted_size(width, height, max_side);
        if (!size.ok()) {
            debug("Resize error:", size.error());
            return;
        }
        // The handle is given up here; the last debug line relies on the width and height copied
        // out above.
        Result<PngRows> rows = resampled_rows(std::move(picture).value(), size.value());
        if (!rows.ok()) {
            debug("Resize error:", rows.error());
            return;
        }
        Result<std::string> png = encode_smallest_png(std::move(rows).value());
        if (!png.ok()) {
            debug("Resize error:", png.error());
            return;
        }
        // Written beside the file and renamed over it: the source is closed by now, and a
        // failed write leaves it as it was.
        const Status written = replace_file(path, png.value());
        if (!written.ok()) {
            debug("Resize error:", written.error());
            return;
        }
        debug("[RESIZE] " + name + ": " + std::to_string(width) + "x" + std::to_string(height) +
              " → (" + std::to_string(size.value().width) + ", " +
              std::to_string(size.value().height) + ")");
    } catch (const std::exception& e) {
        debug("Resize error:", e.what());
    } catch (...) {
        debug("Resize error:", "unknown failure");
    }
}

}  // namespace snip::local
