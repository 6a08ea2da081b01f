// Declares the process DPI-aware per monitor, so that every size in pixels is a physical pixel of
// the monitor it lies on.
#pragma once

namespace snip::app {

// Best effort; any failure is ignored. Call before any window exists.
void declare_dpi_aware();

}  // namespace snip::app
