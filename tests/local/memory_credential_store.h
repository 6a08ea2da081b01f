// A credential store in memory, with failures on demand.
#pragma once

#include <optional>
#include <string>

#include "local/credential_store.h"

namespace snip::test {

class MemoryCredentialStore final : public local::CredentialStore {
public:
    std::optional<std::string> password;
    std::optional<std::string> read_failure;   // when set, reads fail with this description
    std::optional<std::string> write_failure;  // when set, writes fail with this description
    int reads = 0;
    int writes = 0;

    local::Result<std::optional<std::string>> read_password() override {
        ++reads;
        if (read_failure)
            return local::Failure{*read_failure};
        return password;
    }
    local::Status write_password(const std::string& value) override {
        ++writes;
        if (write_failure)
            return local::Failure{*write_failure};
        password = value;
        return local::Done{};
    }
};

}  // namespace snip::test
