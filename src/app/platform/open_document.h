// Opens a saved document with the application the desktop associates with its kind.
#pragma once

#include <string>

namespace snip::app {

// Best effort: a failure is ignored. Does nothing where the program doesn't open documents.
void open_document(const std::string& path);

}  // namespace snip::app
