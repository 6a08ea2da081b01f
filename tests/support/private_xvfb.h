// A private X server for one test: its own display number, killed when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace snip::test {

// Starts the X server `arguments` (program first) with a display number of its own, and with
// `host` as its DISPLAY when given (a nested server); returns its pid and sets `display`
// (e.g. ":12") once it accepts clients. Throws when it does not start.
pid_t start_x_server(std::vector<std::string> arguments,
                     const std::string& host,
                     std::string* display);

// Ends a server that start_x_server started and waits for it.
void stop_x_server(pid_t pid);

class PrivateXvfb {
public:
    explicit PrivateXvfb(int width = 1920, int height = 1080);
    ~PrivateXvfb();
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    const std::string& display() const { return display_; }  // e.g. ":12"

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace snip::test
