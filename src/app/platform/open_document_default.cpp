#include "app/platform/open_document.h"

namespace snip::app {

// Only the Windows program opens the document; elsewhere the status line names the saved file.
void open_document(const std::string&) {}

}  // namespace snip::app
