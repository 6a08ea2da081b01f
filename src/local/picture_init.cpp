#include <vips/vips.h>

#include <mutex>

#include "local/pictures.h"

namespace snip::local {

bool init_pictures(const char* argv0) {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [argv0] {
        started = VIPS_INIT(argv0 ? argv0 : "snip_app") == 0;
        if (!started)
            return;
        // A file replaced on disk must be read anew, not served from the operation cache.
        vips_cache_set_max(0);
        // Only the PNG and JPEG loaders are ever called; block the rest (PDF, SVG, ...) as a
        // second fence behind the check of the first bytes.
        vips_operation_block_set("VipsForeignLoad", TRUE);
        vips_operation_block_set("VipsForeignLoadPng", FALSE);
        vips_operation_block_set("VipsForeignLoadJpeg", FALSE);
    });
    return started;
}

}  // namespace snip::local
