// Environment variables for tests, the same calls on every platform (names and values UTF-8),
// and where the program takes the home folder from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace snip::test {

std::optional<std::string> environment_variable(const std::string& name);
void set_environment_variable(const std::string& name, const std::string& value);
void unset_environment_variable(const std::string& name);

// The variable that names the user's home folder: HOME on POSIX, USERPROFILE on Windows.
extern const char* const HOME_VARIABLE;

// Sets variables for as long as it lives; each gets its earlier value, or its absence, back.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A new, empty folder under the system's temporary folder, its name `prefix` and random
// characters, open to the user only (as mkdtemp makes it).
std::filesystem::path make_temporary_folder(const std::string& prefix);
// The same in `parent`.
std::filesystem::path make_temporary_folder(const std::string& prefix,
                                            const std::filesystem::path& parent);

}  // namespace snip::test
