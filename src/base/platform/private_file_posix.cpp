#include "base/platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snip {

std::FILE* open_private_for_append(const std::string& path) {
    // The mode of open() applies to a new file only, and after the umask: fchmod covers both a
    // file that was already there and an unusual umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return nullptr;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "ab");
    if (!file)
        ::close(fd);
    return file;
}

}  // namespace snip
