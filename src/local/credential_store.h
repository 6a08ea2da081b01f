// The entries of the OS credential store that hold remembered passwords, one per user name. An
// interface so that the login file can be tested with a store in memory.
//
// Keyed by the user name so that the stored password can never belong to another user than the
// one in the login file: a write that lands after its caller gave up on it (a store that
// answers late) fills only its own user's entry.
#pragma once

#include <optional>
#include <string>

#include "local/result.h"

namespace snip::local {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The password stored for `user`; std::nullopt when the store holds none; a failure when the
    // store can't be read.
    virtual Result<std::optional<std::string>> read_password(const std::string& user) = 0;
    // Replaces the password stored for `user`.
    virtual Status write_password(const std::string& user, const std::string& password) = 0;
};

}  // namespace snip::local
