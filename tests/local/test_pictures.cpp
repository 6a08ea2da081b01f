/*
 * Makes test pictures with libvips, writes them to files and reads files back into plain memory.
 * Calls that yield an image go through made, which turns a libvips failure into an exception and a
 * result into an owning handle. pattern_image only chains operations: libvips computes pixels on
 * demand, so much of the work, and some of its errors, come when save_image writes the picture.
 * decode goes the other way and forces all pixels, so a damaged file fails there.
 */
#include "test_pictures.h"

#include <stdexcept>

namespace fs = std::filesystem;
using snip::local::VipsHandle;

namespace snip::test {
namespace {

// Takes a callable that fills the pointer and returns 0 on success, which is the libvips
// convention. The error text is copied into the exception, so it stays valid after the library's
// buffer changes.
template <typename Operation>
VipsHandle made(Operation operation) {
    VipsImage* out = nullptr;
    if (operation(&out))
        throw std::runtime_error(vips_error_buffer());
    return VipsHandle(out);
}

}  // namespace

VipsHandle pattern_image(const PictureShape& shape) {
    // A two-band image in which each pixel holds its own column and row; the bands of the pattern
    // are computed from it.
    const VipsHandle xy =
        made([&](VipsImage** out) { return vips_xyz(out, shape.width, shape.height, nullptr); });
    const VipsHandle x =
        made([&](VipsImage** out) { return vips_extract_band(xy.get(), out, 0, nullptr); });
    const VipsHandle y =
        made([&](VipsImage** out) { return vips_extract_band(xy.get(), out, 1, nullptr); });
    // Scales the last column to 255: a width of 256 gives a factor of 1, a width of 511 gives 0.5.
    // The max keeps a picture one pixel wide from dividing by zero.
    const double across = 255.0 / std::max(1, shape.width - 1);
    const double down = 255.0 / std::max(1, shape.height - 1);
    const VipsHandle first =
        made([&](VipsImage** out) { return vips_linear1(x.get(), out, across, 0.0, nullptr); });
    const VipsHandle second =
        made([&](VipsImage** out) { return vips_linear1(y.get(), out, down, 0.0, nullptr); });
    const VipsHandle squares = made([&](VipsImage** out) {
        return vips_rshift_const1(xy.get(), out, 3.0, nullptr);  // both bands: x / 8, y / 8
    });
    // Combines the two bands into one by exclusive or. Its lowest bit tells whether the square's
    // column and row differ in parity: pixel (9, 0) gives 1 xor 0 = 1, pixel (9, 9) gives 1 xor 1
    // = 0.
    const VipsHandle sum = made([&](VipsImage** out) {
        return vips_bandbool(squares.get(), out, VIPS_OPERATION_BOOLEAN_EOR, nullptr);
    });
    const VipsHandle parity =
        made([&](VipsImage** out) { return vips_andimage_const1(sum.get(), out, 1.0, nullptr); });
    // Maps parity 0 to 20 and parity 1 to 230, strong edges that stay clear of both ends of the
    // range.
    const VipsHandle third = made(
        [&](VipsImage** out) { return vips_linear1(parity.get(), out, 210.0, 20.0, nullptr); });
    // Multiplying by zero and adding 255 gives a constant band of the right size.
    const VipsHandle opaque =
        made([&](VipsImage** out) { return vips_linear1(x.get(), out, 0.0, 255.0, nullptr); });

    // Plain pointers that own nothing; the handles above keep the images alive during the join.
    // Only the first shape.bands entries are used, so that number must be from 1 to 4, and a
    // two-band picture gets the vertical gradient as its second band.
    VipsImage* bands[] = {first.get(), second.get(), third.get(), opaque.get()};
    const VipsHandle joined =
        made([&](VipsImage** out) { return vips_bandjoin(bands, out, shape.bands, nullptr); });
    VipsHandle image =
        made([&](VipsImage** out) { return vips_cast_uchar(joined.get(), out, nullptr); });
    const bool grey = shape.bands <= 2;
    if (shape.sixteen_bit) {
        // 257 is 0x101, so 20 (0x14) becomes 5140 (0x1414) and 255 becomes 65535. The new image
        // holds its own reference to its input, so the handle may go at the end of the block.
        const VipsHandle wide = made(
            [&](VipsImage** out) { return vips_linear1(image.get(), out, 257.0, 0.0, nullptr); });
        image = made([&](VipsImage** out) { return vips_cast_ushort(wide.get(), out, nullptr); });
    }
    const VipsInterpretation type =
        shape.sixteen_bit ? (grey ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16)
                          : (grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    // Changes the header only, so that the declared colour type agrees with the band count and
    // sample size.
    return made([&](VipsImage** out) {
        return vips_copy(image.get(), out, "interpretation", type, nullptr);
    });
}

void save_image(VipsImage* image, const fs::path& path, bool palette) {
    // The comparison is case-sensitive, and any other extension is written as PNG. The palette
    // flag has no effect on a JPEG.
    const std::string ext = path.extension().string();
    const int failed = (ext == ".jpg" || ext == ".jpeg")
                           ? vips_jpegsave(image, path.u8string().c_str(), "Q", 90, nullptr)
                           : vips_pngsave(image, path.u8string().c_str(), "compression", 1,
                                          "palette", palette, nullptr);
    if (failed)
        throw std::runtime_error(vips_error_buffer());
}

void save_picture(const fs::path& path, const PictureShape& shape) {
    save_image(pattern_image(shape).get(), path);
}

void save_pixels(const fs::path& path,
                 const PictureShape& shape,
                 const std::vector<std::uint8_t>& pixels) {
    // The samples are copied, so the vector need not outlive the image. It must hold width *
    // height * bands bytes: 12 for a 2 by 2 picture with three bands. This libvips call returns a
    // pointer, which the lambda turns into the status code that made expects.
    const VipsHandle image = made([&](VipsImage** out) {
        *out = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), shape.width,
                                               shape.height, shape.bands, VIPS_FORMAT_UCHAR);
        return *out ? 0 : -1;
    });
    save_image(image.get(), path);
}

Decoded decode(const fs::path& path) {
    const VipsHandle image = made([&](VipsImage** out) {
        *out = vips_image_new_from_file(path.u8string().c_str(), "fail_on", VIPS_FAIL_ON_WARNING,
                                        nullptr);
        return *out ? 0 : -1;
    });
    Decoded decoded;
    decoded.width = image->Xsize;
    decoded.height = image->Ysize;
    decoded.bands = image->Bands;
    decoded.format = image->BandFmt;
    const char* loader = nullptr;
    // A picture without this field leaves the loader name empty instead of failing. The string
    // belongs to the image, hence the copy.
    if (vips_image_get_string(image.get(), "vips-loader", &loader) == 0 && loader)
        decoded.loader = loader;
    std::size_t size = 0;
    // Runs the whole decode and returns a block that the caller must free. The size is in bytes,
    // so 16-bit samples take two entries each in the result.
    void* memory = vips_image_write_to_memory(image.get(), &size);
    if (!memory)
        throw std::runtime_error(vips_error_buffer());
    decoded.samples.assign(static_cast<std::uint8_t*>(memory),
                           static_cast<std::uint8_t*>(memory) + size);
    g_free(memory);
    return decoded;
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test; input
// shorter than the eight signature bytes gives false.
bool is_png(const std::string& bytes) {
    return bytes.rfind(std::string("\x89PNG\r\n\x1a\n", 8), 0) == 0;
}

}  // namespace snip::test
