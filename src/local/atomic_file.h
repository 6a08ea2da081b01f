// Whole-file reads and replacements. A replacement goes to a temporary file in the same folder,
// is flushed to disk and then renamed over the target, so a crash or a full disk leaves either
// the old content or the new, never a part.
#pragma once

#include <string>

#include "local/result.h"

namespace snip::local {

Result<std::string> read_whole_file(const std::string& path);
Status replace_file(const std::string& path, const std::string& bytes);

}  // namespace snip::local
