// A credential store in memory, with failures on demand, including the store that answers too
// late: the caller sees a failure while the write still lands.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "local/credential_store.h"

namespace snip::test {

class MemoryCredentialStore final : public local::CredentialStore {
public:
    std::map<std::string, std::string> passwords;  // by user name
    std::optional<std::string> read_failure;       // when set, reads fail with this description
    std::optional<std::string> write_failure;      // when set, writes fail with this description
    bool failed_writes_land = false;               // ... and still replace the stored password
    int reads = 0;
    int writes = 0;

    local::Result<std::optional<std::string>> read_password(const std::string& user) override {
        ++reads;
        if (read_failure)
            return local::Failure{*read_failure};
        return password_of(user);
    }
    local::Status write_password(const std::string& user, const std::string& value) override {
        ++writes;
        if (!write_failure || failed_writes_land)
            passwords[user] = value;
        if (write_failure)
            return local::Failure{*write_failure};
        return local::Done{};
    }

    std::optional<std::string> password_of(const std::string& user) const {
        const auto it = passwords.find(user);
        return it == passwords.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

}  // namespace snip::test
