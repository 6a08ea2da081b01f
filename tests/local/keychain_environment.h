// What the keychain tests need from with_keyring.sh: whether they run inside its private
// session, and the temporary folder that holds everything the session writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace snip::test {

// Skips the test unless it runs in the private session of `mode` ("keyring" or "silent"): the
// user's own keyring is never touched.
#define SNIP_REQUIRE_TEST_KEYRING(mode)                                                      \
    do {                                                                                     \
        if (const char* why = std::getenv("SNIP_KEYRING_UNAVAILABLE"))                       \
            GTEST_SKIP() << "No private Secret Service on this machine: " << why;            \
        const char* have = std::getenv("SNIP_TEST_KEYRING");                                 \
        if (!have || std::string(have) != (mode))                                            \
            GTEST_SKIP() << "Run through ctest, which starts a private D-Bus session with "  \
                            "tests/local/with_keyring.sh; the user's keyring is never used"; \
    } while (false)

inline std::filesystem::path test_root() {
    const char* root = std::getenv("SNIP_TEST_ROOT");
    return root ? std::filesystem::path(root) : std::filesystem::path();
}

}  // namespace snip::test
