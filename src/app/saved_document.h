// Saving the Word export beside whatever the user already has: a free name, and a file that is
// created new or not at all.
#pragma once

#include <string>

namespace snip::app {

// `path` when nothing (file, folder or dangling link) is there; otherwise the first free of
// stem(1).ext, stem(2).ext, ... The extension is the last component's final dot and what
// follows, when a character other than a dot comes before it.
std::string get_unique_path(const std::string& path);

// Creates the file at `path` and writes `bytes` into it. Fails, changing nothing, when anything
// is already there, so an existing file is never replaced. Empty on success, else why not.
std::string write_new_file(const std::string& path, const std::string& bytes);

}  // namespace snip::app
