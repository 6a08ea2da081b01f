// Where this program keeps its small files: directly in the user's home folder, HOME (on
// Windows USERPROFILE). Looked up on every call, so a change of the variable (tests) takes
// effect at once.
#pragma once

#include <string>

namespace snip::local {

// UTF-8 path of `name` in the home folder.
std::string home_file(const std::string& name);

}  // namespace snip::local
