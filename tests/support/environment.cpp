/*
 * Changes environment variables for the length of a test and makes private folders with random
 * names. set notes a variable's present value, or its absence, before changing it, and the
 * destructor replays the notes through the platform's set and unset calls. Folder making tries
 * random names until a call really creates one, and throws when that can't work.
 */
#include "support/environment.h"

#include <random>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace snip::test {

ScopedEnvironment::~ScopedEnvironment() {
    // Last in, first out: a variable set twice gets its value from before the first.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            set_environment_variable(it->first, *it->second);
        else
            unset_environment_variable(it->first);
    }
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    // Read before the write below; the other way round, the new value would be the one restored.
    saved_.emplace_back(name, environment_variable(name));
    set_environment_variable(name, value);
}

fs::path make_temporary_folder(const std::string& prefix) {
    return make_temporary_folder(prefix, fs::temp_directory_path());
}

fs::path make_temporary_folder(const std::string& prefix, const fs::path& parent) {
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937_64 random(seed());
    // sizeof counts the terminating NUL: 36 characters make 37 bytes, so the last index drawn is
    // 35, the '9'.
    std::uniform_int_distribution<std::size_t> letter(0, sizeof LETTERS - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 10; ++i)
            name += LETTERS[letter(random)];
        const fs::path folder = parent / name;
        std::error_code error;
        // True only for the call that made it: a folder of that name already there is skipped.
        if (fs::create_directory(folder, error)) {
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
            if (error)
                throw std::runtime_error("cannot make a temporary folder private: " +
                                         error.message());
            return folder;
        }
        // A taken name leads to another attempt, whether it comes back as file_exists or as false
        // without an error. Other errors, such as a missing parent, would repeat for each name, so
        // they throw at once.
        if (error && error != std::errc::file_exists)
            throw std::runtime_error("cannot make a temporary folder in " + parent.string() + ": " +
                                     error.message());
    }
    throw std::runtime_error("no free temporary folder name under " + parent.string());
}

}  // namespace snip::test
