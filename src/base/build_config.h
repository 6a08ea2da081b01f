// Settings fixed when the program is built (CMake cache variables SNIP_*).
#pragma once

namespace snip::config {

extern const char* const VERSION;  // the project's version, from CMake's project()
extern const bool DEBUG_MODE;
extern const char* const BASE_URL;           // https origin, no trailing slash
extern const char* const site_display_name;  // first part of the window title
extern const char* const admin_contact;      // shown when the quota is exhausted
extern const char* const EXTRA_CA_FILE;      // one more trusted root (PEM); empty for none

}  // namespace snip::config
