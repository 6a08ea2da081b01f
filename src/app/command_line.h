// The answers a start gives on the terminal and ends with, before any window: its version and its
// usage.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace snip::app {

// The text to print for --version or --help (-h), whichever comes first; nothing when neither is
// there. Snip mode is chosen before this is asked, so the overlay's own arguments never reach it.
std::optional<std::string> terminal_answer(const std::vector<std::string>& arguments);

}  // namespace snip::app
