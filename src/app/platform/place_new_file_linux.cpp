#include "app/platform/place_new_file.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace snip::app {

std::string place_new_file(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // Some file systems (network and FUSE ones above all) refuse the flag; a hard link also
    // fails rather than replace, and most of them have one.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return {};
        }
    }
    return "cannot create " + to + ": " + std::strerror(errno);
}

}  // namespace snip::app
