// Declares the process DPI-aware so that every size in pixels is a physical pixel.
#pragma once

namespace snip::app {

// Best effort; any failure is ignored. Call before any window exists.
void declare_dpi_aware();

}  // namespace snip::app
