#include "app/platform/place_new_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace snip::app {

// A hard link fails when the name is taken, where rename() would replace.
std::string place_new_file(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) != 0)
        return "cannot create " + to + ": " + std::strerror(errno);
    ::unlink(from.c_str());
    return {};
}

}  // namespace snip::app
