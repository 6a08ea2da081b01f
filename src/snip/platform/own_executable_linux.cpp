#include "snip/platform/own_executable.h"

namespace snip::overlay {

// The kernel's link to the running image, not the path it resolves to: a package upgrade
// replaces the file under that path (the link then reads "… (deleted)"), while the link itself
// still starts the program that runs. It needs no QCoreApplication, so any thread may ask.
QString own_executable_path() {
    return QStringLiteral("/proc/self/exe");
}

}  // namespace snip::overlay
