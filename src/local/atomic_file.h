// Whole-file reads and replacements. A replacement goes to a temporary file in the same folder,
// is flushed to disk and then renamed over the target, so a crash or a full disk leaves either
// the old content or the new, never a part.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "local/result.h"

namespace snip::local {

Result<std::string> read_whole_file(const std::string& path);

// Keeps the mode of an existing target; a new one is readable and writable by the user only.
Status replace_file(const std::string& path, const std::string& bytes);

// For files that hold what is the user's own (the remembered login, the recognised texts): the
// target and its temporary file are readable and writable by the user only (0600 on POSIX)
// from the moment they exist, and an existing target of a wider mode is narrowed first. A failed
// first write leaves no file.
Status replace_private_file(const std::string& path, const std::string& bytes);

// The same for content made in pieces: `produce` hands each piece, in order, to the function it
// is given, which answers false once a write has failed (`produce` may stop there). Large
// content never has to be in memory whole.
using WritePiece = std::function<bool(std::string_view piece)>;
Status replace_private_file(const std::string& path,
                            const std::function<void(const WritePiece&)>& produce);

}  // namespace snip::local
