// Each test of the local-data layer gets its own home folder (HOME, or USERPROFILE on Windows,
// and the XDG folders point into a fresh temporary folder) and a debug log whose lines it can
// read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/environment.h"

namespace snip::test {

class LocalFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The messages of the debug lines written so far, in order.
    std::vector<std::string> debug_lines() const;
    // Those that start with `prefix`.
    std::vector<std::string> debug_lines_starting(const std::string& prefix) const;

    // Points the home folder somewhere else until the test ends.
    void move_home_to(const std::filesystem::path& folder);

    std::filesystem::path home_;

private:
    std::filesystem::path root_;
    std::unique_ptr<ScopedEnvironment> environment_;
};

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace snip::test
