#include <QFileInfo>

#include "snip/platform/own_executable.h"

namespace snip::overlay {

// The kernel's link needs no QCoreApplication, so a worker thread may ask at any time.
QString own_executable_path() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

}  // namespace snip::overlay
