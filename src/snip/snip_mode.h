// Snip mode: the full-screen overlay that captures a dragged rectangle of the screen.
#pragma once

namespace snip::overlay {

// Runs the overlay's event loop until the capture has ended; returns the loop's result.
int run_snip_mode(int argc, char** argv);

}  // namespace snip::overlay
