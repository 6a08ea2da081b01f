// One test service per test process; every test gets a fresh `session` (empty cookie store)
// pointed at it, and a service with no scripts and no records.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/session.h"
#include "support/test_service.h"

namespace snip::test {

// The service's paths as the tests script them.
namespace paths {
inline const std::string LOGIN = "/users/api/login/";
inline const std::string CHECK = "/users/api/check_session/";
inline const std::string LOGOUT = "/users/api/logout/";
inline const std::string DEVICE = "/accounts/login/";
inline const std::string QUOTA = "/dokrav2/api/quota/";
}  // namespace paths

TestService& shared_service();

// Forgets the shared service's scripts and records and points a new `session` at it.
void start_fresh_session();

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    TestService& service() { return shared_service(); }
};

}  // namespace snip::test
