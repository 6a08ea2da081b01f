/*
 * Reads, sets and removes the process's variables through the C library, and throws when a change
 * fails. An unset variable reads as nullopt, one that is set but empty as an empty string.
 */
#include <cstdlib>
#include <stdexcept>

#include "support/environment.h"

namespace snip::test {

const char* const HOME_VARIABLE = "HOME";

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void set_environment_variable(const std::string& name, const std::string& value) {
    // The 1 lets setenv replace an existing value; with 0 it would keep the old one and still
    // return success.
    if (::setenv(name.c_str(), value.c_str(), 1) != 0)
        throw std::runtime_error("setenv failed: " + name);
}

void unset_environment_variable(const std::string& name) {
    if (::unsetenv(name.c_str()) != 0)
        throw std::runtime_error("unsetenv failed: " + name);
}

}  // namespace snip::test
