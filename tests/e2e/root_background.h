// What the user has on the screen under the program: a picture shown as the root window's
// background. Xlib is kept apart from Qt and GoogleTest headers (its macros clash with both).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace snip::test {

// `pixels`: `width` × `height` colours 0xRRGGBB, row by row, from the screen's top left corner.
// False when the display cannot be opened or the picture is not that size.
bool show_as_background(const std::string& display,
                        const std::vector<std::uint32_t>& pixels,
                        int width,
                        int height);

}  // namespace snip::test
