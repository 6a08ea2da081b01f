// One test service per test process; every test gets a fresh `session` (empty cookie store)
// pointed at it, and a service with no scripts and no records.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "service/session.h"
#include "support/test_service.h"

namespace snip::test {

TestService& shared_service();

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    TestService& service() { return shared_service(); }
};

}  // namespace snip::test
