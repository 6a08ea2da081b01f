// The path of the running program's own executable, for starting it again.
#pragma once

#include <QString>

namespace snip::overlay {

// Callable from any thread; empty when it cannot be told.
QString own_executable_path();

}  // namespace snip::overlay
