// A disk that fills up after a given number of bytes, as far as one process sees it, so that a
// write past it fails the way a write to a full disk does. Restored when the object goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace snip::test {

class ScopedFullDisk {
public:
    // Empty where a full disk can be simulated; otherwise why not, for a test to skip with.
    static std::string unavailable();

    explicit ScopedFullDisk(std::uintmax_t bytes);
    ~ScopedFullDisk();
    ScopedFullDisk(const ScopedFullDisk&) = delete;
    ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace snip::test
