/*
 * Offers no simulation: unavailable returns the reason for a test to skip with, and constructing
 * the object all the same records a test failure without throwing.
 */
#include <gtest/gtest.h>

#include "support/full_disk.h"

namespace snip::test {

struct ScopedFullDisk::Saved {};

std::string ScopedFullDisk::unavailable() {
    return "Windows has no per-process file size limit, so a full disk can't be simulated "
           "without a volume that really fills up";
}

ScopedFullDisk::ScopedFullDisk(std::uintmax_t) : saved_(std::make_unique<Saved>()) {
    ADD_FAILURE() << "a test used a full disk where there is none: " << unavailable();
}

// Defined after Saved, because unique_ptr needs the complete type to delete it.
ScopedFullDisk::~ScopedFullDisk() = default;

}  // namespace snip::test
