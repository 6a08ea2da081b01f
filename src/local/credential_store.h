// The one entry of the OS credential store that holds the remembered password. An interface so
// that the login file can be tested with a store in memory.
#pragma once

#include <optional>
#include <string>

#include "local/result.h"

namespace snip::local {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored password; std::nullopt when the store holds no entry; a failure when the store
    // can't be read.
    virtual Result<std::optional<std::string>> read_password() = 0;
    // Replaces the stored password.
    virtual Status write_password(const std::string& password) = 0;
};

}  // namespace snip::local
