#include "service_fixture.h"

namespace snip::test {

TestService& shared_service() {
    static TestService* service = new TestService();  // outlives every test; never torn down
    return *service;
}

void ServiceTest::SetUp() {
    shared_service().reset();
    service::SessionOptions options;
    options.extra_ca_file = shared_service().ca_file();
    service::create_session(shared_service().base_url(), options);
}

}  // namespace snip::test
