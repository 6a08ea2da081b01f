// Who may open a file, in each platform's own terms, for the tests of files that must be the
// user's alone. On POSIX that is the mode bits. On Windows the bits say only whether a file is
// read-only; who else may open it is in its access list (DACL).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace snip::test {

// The mode std::filesystem shows for a file that its user may read and change and nobody else
// may: 0600 on POSIX; on Windows 0666, the mode of every file that is not read-only.
std::filesystem::perms private_mode();

// Empty where files keep the access lists they are given, and so access_beyond_the_user can
// tell; otherwise why not. POSIX has none to keep; Wine keeps none, it makes each file's list up
// from its POSIX mode.
std::string access_lists_unavailable();

// Empty when the access list of `file` lets the user running the test do everything and nobody
// else anything, and takes no entry from the folder; otherwise what it allows beyond that. On
// POSIX, where the mode says it all, always empty.
std::string access_beyond_the_user(const std::filesystem::path& file);

// Ways an existing file can be open to other users, each applied to a file that the test made.
struct WiderAccess {
    std::string name;
    std::function<void(const std::filesystem::path&)> apply;
};
std::vector<WiderAccess> wider_accesses();

// While it lives, a file made in `folder` without access rules of its own is open to everybody:
// umask 0 on POSIX (for any folder), an inherited access list that lets everyone do everything
// on Windows.
class OpenCreationDefaults {
public:
    explicit OpenCreationDefaults(const std::filesystem::path& folder);
    ~OpenCreationDefaults();
    OpenCreationDefaults(const OpenCreationDefaults&) = delete;
    OpenCreationDefaults& operator=(const OpenCreationDefaults&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace snip::test
