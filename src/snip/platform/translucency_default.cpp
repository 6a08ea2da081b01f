#include "snip/platform/translucency.h"

namespace snip::overlay {

// Windows (DWM), macOS and Wayland compositors always blend.
bool translucent_windows_blend() {
    return true;
}

}  // namespace snip::overlay
