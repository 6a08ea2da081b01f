// The login the window remembers between runs: the user name and the password of the last
// successful login, either of which may be absent.
#pragma once

#include <optional>
#include <string>

namespace snip::local {

struct RememberedLogin {
    std::optional<std::string> email;
    std::optional<std::string> password;
};

class LoginMemory {
public:
    virtual ~LoginMemory() = default;
    // Never fail to the caller: problems become debug lines and absent values.
    virtual RememberedLogin load_login() = 0;
    virtual void save_login(const std::string& email, const std::string& password) = 0;
};

// Remembers nothing.
class NoLoginMemory final : public LoginMemory {
public:
    RememberedLogin load_login() override { return {}; }
    void save_login(const std::string&, const std::string&) override {}
};

}  // namespace snip::local
