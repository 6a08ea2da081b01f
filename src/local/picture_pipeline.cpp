#include "local/picture_pipeline.h"

#include <cstring>
#include <string>

namespace snip::local {
namespace {

// The image a libvips operation made, or the operation's failure.
template <typename Operation>
Result<VipsHandle> step(const char* what, Operation operation) {
    VipsImage* out = nullptr;
    if (operation(&out))
        return Failure{vips_failure(std::string("cannot ") + what)};
    return VipsHandle(out);
}

// 8-bit samples with 1 to 4 channels (grey, grey + alpha, RGB, RGBA), as the PNG writer takes.
Result<VipsHandle> to_8bit(VipsHandle image) {
    if (image->BandFmt == VIPS_FORMAT_USHORT) {
        Result<VipsHandle> shifted = step("reduce to 8 bits", [&](VipsImage** out) {
            return vips_rshift_const1(image.get(), out, 8.0, nullptr);
        });
        if (!shifted.ok())
            return shifted;
        Result<VipsHandle> cast = step("reduce to 8 bits", [&](VipsImage** out) {
            return vips_cast_uchar(shifted.value().get(), out, nullptr);
        });
        if (!cast.ok())
            return cast;
        image = std::move(cast).value();
    } else if (image->BandFmt != VIPS_FORMAT_UCHAR) {
        return Failure{"unsupported sample format"};
    }
    if (image->Type == VIPS_INTERPRETATION_CMYK) {
        Result<VipsHandle> rgb = step("convert CMYK to RGB", [&](VipsImage** out) {
            return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
        });
        if (!rgb.ok())
            return rgb;
        image = std::move(rgb).value();
    }
    if (image->Bands < 1 || image->Bands > 4)
        return Failure{"unsupported number of channels: " + std::to_string(image->Bands)};
    return image;
}

// Lanczos3 straight to the exact size: separate horizontal and vertical factors (one factor
// would round the shorter side), and no box pre-shrink (gap 0). Alpha is premultiplied so that
// transparent pixels don't bleed their hidden colour into the edges.
Result<VipsHandle> resample(VipsHandle image, Size size) {
    const double hscale = static_cast<double>(size.width) / image->Xsize;
    const double vscale = static_cast<double>(size.height) / image->Ysize;
    const bool alpha = image->Bands == 2 || image->Bands == 4;
    const auto then = [&image](const char* what, auto operation) {
        Result<VipsHandle> next = step(what, operation);
        if (next.ok())
            image = std::move(next).value();
        return next.ok() ? Status(Done{}) : Status(Failure{next.error()});
    };
    Status done = Done{};
    if (alpha) {
        done = then("premultiply alpha", [&](VipsImage** out) {
            return vips_premultiply(image.get(), out, "max_alpha", 255.0, nullptr);
        });
    }
    if (done.ok()) {
        done = then("resample", [&](VipsImage** out) {
            return vips_resize(image.get(), out, hscale, "vscale", vscale, "kernel",
                               VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr);
        });
    }
    if (done.ok() && alpha) {
        done = then("unpremultiply alpha", [&](VipsImage** out) {
            return vips_unpremultiply(image.get(), out, "max_alpha", 255.0, nullptr);
        });
        if (done.ok()) {
            done = then("round", [&](VipsImage** out) {
                return vips_round(image.get(), out, VIPS_OPERATION_ROUND_RINT, nullptr);
            });
        }
        if (done.ok()) {
            done = then("reduce to 8 bits", [&](VipsImage** out) {
                return vips_cast_uchar(image.get(), out, nullptr);
            });
        }
    }
    if (!done.ok())
        return Failure{done.error()};
    if (image->Xsize != size.width || image->Ysize != size.height) {
        return Failure{"resampled to " + std::to_string(image->Xsize) + "x" +
                       std::to_string(image->Ysize) + " instead of " + std::to_string(size.width) +
                       "x" + std::to_string(size.height)};
    }
    return image;
}

// Copies the rows that libvips computes, top to bottom, into the layout the PNG writer filters.
int copy_rows(VipsRegion* region, VipsRect* area, void* target) {
    auto* rows = static_cast<PngRows*>(target);
    const std::size_t length = static_cast<std::size_t>(area->width) * rows->channels();
    for (int y = area->top; y < area->top + area->height; ++y)
        std::memcpy(rows->row(y), VIPS_REGION_ADDR(region, area->left, y), length);
    return 0;
}

}  // namespace

Result<PngRows> resampled_rows(VipsHandle picture, Size size) {
    Result<VipsHandle> eight = to_8bit(std::move(picture));
    if (!eight.ok())
        return Failure{eight.error()};
    Result<VipsHandle> small = resample(std::move(eight).value(), size);
    if (!small.ok())
        return Failure{small.error()};

    VipsHandle image = std::move(small).value();
    PngRows rows(image->Xsize, image->Ysize, image->Bands);
    if (vips_sink_disc(image.get(), copy_rows, &rows))
        return Failure{vips_failure("cannot decode the picture")};
    // The pipeline and this thread's libvips buffers are let go before the caller encodes,
    // which then reuses their memory.
    image.reset();
    vips_thread_shutdown();
    return rows;
}

}  // namespace snip::local
