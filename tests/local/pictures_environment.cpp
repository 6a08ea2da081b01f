// libvips is set up once for the whole test program, on the main thread, as main() does.
#include <gtest/gtest.h>

#include "local/pictures.h"

namespace {

class PicturesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(snip::local::init_pictures("local_tests")); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new PicturesEnvironment);

}  // namespace
