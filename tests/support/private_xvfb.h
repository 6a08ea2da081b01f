// A private X server for one test: its own display number, killed when the object goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace snip::test {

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
