// A file the user picks or snips, as the upload prepares it: the opening checks (first bytes,
// header, pixel limit), then for a picture that passes them and is small enough to decode at
// fuzzing speed the whole preparation (downscaling rewritten as PNG, the estimate, the
// fingerprint), with a small limit on the side so that every such picture is resampled. A
// picture that the preparation rewrote must be a PNG within the limit whose every pixel decodes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "local/picture_file.h"
#include "local/pictures.h"
#include "scratch.h"

using namespace snip::local;

namespace {

// Larger pictures are only opened: decoding them takes seconds, and their headers have been
// judged by then.
constexpr long long MAX_PREPARED_PIXELS = 1 << 20;
constexpr int PREPARED_SIDE = 48;

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void expect_prepared_png(const std::string& path) {
    const VipsThreadScope vips_thread;
    static const std::string png_signature("\x89PNG\r\n\x1a\n", 8);
    if (file_bytes(path).compare(0, 8, png_signature) != 0)
        std::abort();
    Result<VipsHandle> picture = open_picture(path);
    if (!picture.ok())
        std::abort();
    VipsImage* image = picture.value().get();
    if (std::max(image->Xsize, image->Ysize) > PREPARED_SIDE)
        std::abort();
    double average = 0;
    if (vips_avg(image, &average, nullptr) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    if (!init_pictures((*argv)[0]))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = snip::fuzz::scratch_folder() + "/picture";
    snip::fuzz::write_file(path, data, size);

    long long pixels = 0;
    {
        const VipsThreadScope vips_thread;
        const Result<VipsHandle> picture = open_picture(path);
        if (!picture.ok())
            return 0;
        pixels = static_cast<long long>(picture.value()->Xsize) * picture.value()->Ysize;
        if (pixels < 1 || pixels > MAX_PICTURE_PIXELS)
            std::abort();
    }
    if (pixels > MAX_PREPARED_PIXELS)
        return 0;

    const std::string original(reinterpret_cast<const char*>(data), size);
    resize_image(path, PREPARED_SIDE);
    if (file_bytes(path) != original)
        expect_prepared_png(path);
    estimate_tokens(path);
    if (!hash_image(path))
        std::abort();
    return 0;
}
