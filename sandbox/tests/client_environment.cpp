// The client's libraries are set up once per test program, as the client's main does it: libcurl
// before any thread, libvips on the main thread. The client's session ends, its thread joined,
// before main returns.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "local/pictures.h"
#include "service/session.h"

namespace {

class ClientEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        ASSERT_TRUE(snip::local::init_pictures("sandbox_protocol_tests"));
    }
    void TearDown() override { snip::service::destroy_session(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

}  // namespace
