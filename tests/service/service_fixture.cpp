#include "service_fixture.h"

namespace snip::test {
namespace {

std::unique_ptr<TestService>& service_holder() {
    static std::unique_ptr<TestService> service;
    return service;
}

// The shared service and the session stop, and their threads are joined, before the test
// program's main returns: nothing of theirs may still run while the process tears down its
// libraries (OpenSSL's exit handlers above all).
class SharedServiceEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        service::destroy_session();
        service_holder().reset();
    }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new SharedServiceEnvironment);

}  // namespace

TestService& shared_service() {
    if (!service_holder())
        service_holder() = std::make_unique<TestService>();
    return *service_holder();
}

void ServiceTest::SetUp() {
    start_fresh_session();
}

void start_fresh_session() {
    shared_service().reset();
    service::SessionOptions options;
    options.extra_ca_file = shared_service().ca_file();
    service::create_session(shared_service().base_url(), options);
}

}  // namespace snip::test
