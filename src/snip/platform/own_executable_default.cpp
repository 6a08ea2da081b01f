/*
 * Asks Qt for the path, and gives an empty one without an application object.
 */
#include <QCoreApplication>

#include "snip/platform/own_executable.h"

namespace snip::overlay {

QString own_executable_path() {
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

}  // namespace snip::overlay
