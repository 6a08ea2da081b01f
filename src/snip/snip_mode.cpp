#include "snip/snip_mode.h"

namespace snip::overlay {

int run_snip_mode(int, char**) {
    return 0;
}

}  // namespace snip::overlay
