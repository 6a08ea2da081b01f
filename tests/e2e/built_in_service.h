// The test service at the address snip_app_e2e was built with, and the certificate authority
// that build trusts. There is one port and one CA file per build, so end-to-end runs that ctest
// starts side by side take turns: the constructor waits until no other run holds them.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/test_service.h"

namespace snip::test {

class BuiltInService {
public:
    BuiltInService() {
        const std::string lock_path = std::string(SNIP_E2E_CA) + ".lock";
        lock_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + lock_path);
        service_ = std::make_unique<TestService>(SNIP_E2E_PORT);
        std::filesystem::copy_file(service_->ca_file(), SNIP_E2E_CA,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    ~BuiltInService() {
        service_.reset();  // stops and joins its threads while the turn is still ours
        ::close(lock_);
    }
    BuiltInService(const BuiltInService&) = delete;
    BuiltInService& operator=(const BuiltInService&) = delete;

    TestService& operator*() { return *service_; }
    TestService* operator->() { return service_.get(); }

private:
    int lock_ = -1;
    std::unique_ptr<TestService> service_;
};

}  // namespace snip::test
