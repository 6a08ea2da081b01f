// Each new owner of the clipboard of an X display, as it comes. Xlib is kept out of this header:
// its macros clash with Qt's.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace snip::test {

class ClipboardWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit ClipboardWatch(const std::string& display);
    ~ClipboardWatch();
    ClipboardWatch(const ClipboardWatch&) = delete;
    ClipboardWatch& operator=(const ClipboardWatch&) = delete;

    bool usable() const { return display_ && notify_ >= 0; }
    // Drops the changes seen so far.
    void forget_earlier();
    // When the next owner took the clipboard, or nothing within `limit`.
    std::optional<Clock::time_point> next_owner(std::chrono::milliseconds limit);

private:
    void* display_;
    int notify_ = -1;
};

}  // namespace snip::test
