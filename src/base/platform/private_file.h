// Opening a file that only the user who runs the program may read or change.
#pragma once

#include <cstdio>
#include <string>

namespace snip {

// Opens `path` (UTF-8) for appending, creating it if needed, and makes it readable and writable
// by the current user only (0600 on POSIX, a DACL with the user alone on Windows), whether it
// is new or was already there. nullptr, with nothing opened, when the file cannot be opened or
// made private.
std::FILE* open_private_for_append(const std::string& path);

}  // namespace snip
