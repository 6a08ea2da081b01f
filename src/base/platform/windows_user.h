// The user a Windows process runs as, and security descriptors that let only the running user in
// (Windows only).
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

namespace snip {

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

// The TOKEN_USER of `process`'s token; empty when it can't be read.
std::vector<unsigned char> process_user(HANDLE process);

// Whether `process` runs as the user running this program.
bool runs_as_this_user(HANDLE process);

// A security descriptor whose DACL grants `rights` (in SDDL: "FA", "GA") to the user running the
// program and nothing to anyone else, and takes nothing from a parent's inheritable entries.
LocalMemory user_only_descriptor(const wchar_t* rights);

}  // namespace snip
