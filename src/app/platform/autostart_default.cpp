// Where the desktop's start-up programs are not known to this program.
#include "app/autostart.h"

namespace snip::app {

local::Status enable_autostart() {
    return local::Failure{"Hệ thống này không hỗ trợ khởi động cùng hệ thống."};
}

local::Status disable_autostart() {
    return local::Done{};
}

bool autostart_enabled() {
    return false;
}

}  // namespace snip::app
