// Opening a file as a picture for libvips, refusing early what it shouldn't decode: anything
// but PNG and JPEG (recognised by their first bytes, never by the name), and headers that
// announce more pixels than a picture a user snips or picks can sensibly have.
#pragma once

#include <vips/vips.h>

#include <memory>
#include <string>

#include "local/pictures.h"
#include "local/result.h"

namespace snip::local {

struct VipsUnref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using VipsHandle = std::unique_ptr<VipsImage, VipsUnref>;

// Only the header is read; pixels are decoded later, top to bottom, as they are pulled.
Result<VipsHandle> open_picture(const std::string& path);

// The text of libvips' error buffer (emptied), or `fallback` when it holds nothing.
std::string vips_failure(const std::string& fallback);

// The last component of a path, as debug lines name the file.
std::string base_name(const std::string& path);

// Ends libvips' per-thread state when a public function returns, whatever the way.
struct VipsThreadScope {
    VipsThreadScope() = default;
    VipsThreadScope(const VipsThreadScope&) = delete;
    VipsThreadScope& operator=(const VipsThreadScope&) = delete;
    ~VipsThreadScope() { vips_thread_shutdown(); }
};

}  // namespace snip::local
