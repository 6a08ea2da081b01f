/*
 * Expresses access through mode bits alone, so both access list queries return an empty string
 * without looking at any file. The wider modes are applied to files that exist already, while
 * OpenCreationDefaults acts on files still to be made, through the process's umask.
 */
#include <sys/stat.h>

#include "support/file_access.h"

namespace fs = std::filesystem;

namespace snip::test {

fs::perms private_mode() {
    return fs::perms::owner_read | fs::perms::owner_write;
}

std::string access_lists_unavailable() {
    return {};
}

std::string access_beyond_the_user(const fs::path&) {
    return {};
}

std::vector<WiderAccess> wider_accesses() {
    // The inner function runs after this one has returned, so it holds its own copy of perms.
    const auto mode = [](const char* name, fs::perms perms) {
        return WiderAccess{name, [perms](const fs::path& file) {
                               fs::permissions(file, perms, fs::perm_options::replace);
                           }};
    };
    using p = fs::perms;
    return {
        mode("mode 0644", p::owner_read | p::owner_write | p::group_read | p::others_read),
        mode("mode 0666", p::owner_read | p::owner_write | p::group_read | p::group_write |
                              p::others_read | p::others_write),
        mode("mode 0750", p::owner_all | p::group_read | p::group_exec),
        mode("mode 0700", p::owner_all),
    };
}

struct OpenCreationDefaults::Saved {
    mode_t umask = 0;
};

// umask returns the mask it replaces, so one call both clears it and yields the value to restore.
// The mask belongs to the whole process: files that other threads make meanwhile are affected too.
OpenCreationDefaults::OpenCreationDefaults(const fs::path&)
    : saved_(std::make_unique<Saved>(Saved{::umask(0)})) {}

OpenCreationDefaults::~OpenCreationDefaults() {
    ::umask(saved_->umask);
}

}  // namespace snip::test
