#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "app/platform/instance_socket.h"

namespace snip::app {

// A socket file in the user's runtime folder, which only the user can enter. The display is part
// of the name: the same user may run one instance on each X server (and tests run many at once).
QString instance_socket_name() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QFileInfo(runtime).isDir())
        return QString();
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty())
        display = qEnvironmentVariable("DISPLAY");
    // A Wayland display may be a path of its own; only its file name keys the socket.
    display = QFileInfo(display).fileName();
    display.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return QDir(runtime).filePath(QStringLiteral("snip_app-") + display + QStringLiteral(".sock"));
}

}  // namespace snip::app
