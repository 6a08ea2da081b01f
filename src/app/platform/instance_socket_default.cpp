#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include "app/platform/instance_socket.h"
#include "base/debug_log.h"

namespace snip::app {

namespace {

// The display Qt's X11 platform connects to: its -display argument, else $DISPLAY.
QString x_display_of(const std::vector<std::string>& arguments) {
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "-display" || arguments[i] == "--display")
            return QString::fromStdString(arguments[i + 1]);
    return qEnvironmentVariable("DISPLAY");
}

bool names_this_machine(const QString& host) {
    static const QStringList LOCAL = {QString(), QStringLiteral("unix"),
                                      QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                                      QStringLiteral("::1")};
    return LOCAL.contains(host) || host == QSysInfo::machineHostName().toLower();
}

}  // namespace

QString normalised_display(const QString& display) {
    const QString name = display.trimmed();
    const int colon = name.lastIndexOf(QLatin1Char(':'));
    // A socket path names its server as it stands.
    if (colon < 0 || name.startsWith(QLatin1Char('/')))
        return name;
    static const QRegularExpression NUMBER(QStringLiteral("^([0-9]+)(\\.[0-9]+)?$"));
    const QRegularExpressionMatch number = NUMBER.match(name.mid(colon + 1));
    if (!number.hasMatch())
        return name;
    // A protocol before the host ("unix/", "tcp/") reaches the same server.
    QString host = name.left(colon);
    host = host.mid(host.lastIndexOf(QLatin1Char('/')) + 1).toLower();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    return (names_this_machine(host) ? QString() : host) + QLatin1Char(':') +
           QString::number(number.captured(1).toULongLong());
}

bool is_private_folder(const QString& folder) {
    struct stat status {};
    // lstat: a link could be turned to another folder after the check.
    return !folder.isEmpty() && lstat(QFile::encodeName(folder).constData(), &status) == 0 &&
           S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & 077) == 0;
}

// In the user's cache folder rather than under /tmp: nobody else can make a folder there first,
// which under /tmp would take the channel away from the user.
QString instance_folder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (is_private_folder(runtime))
        return runtime;
    if (!runtime.isEmpty())
        debug("Single instance: XDG_RUNTIME_DIR is not the user's private folder:",
              runtime.toStdString());
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    const QString parent = cache + QStringLiteral("/snip_app");
    const QString folder = parent + QStringLiteral("/run");
    QDir().mkpath(parent);
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    if (is_private_folder(folder))
        return folder;
    debug("Single instance: no private folder for the channel:", folder.toStdString());
    return QString();
}

// The display is part of the name: the same user may run one instance on each X server (and
// tests run many at once).
QString instance_name(const std::vector<std::string>& arguments) {
    const QString folder = instance_folder();
    if (folder.isEmpty())
        return QString();
    QString display = x_display_of(arguments);
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    const bool chosen_x = display != qEnvironmentVariable("DISPLAY");
    // A Wayland display may be a path of its own; only its file name keys the instance.
    display =
        wayland.isEmpty() || chosen_x ? normalised_display(display) : QFileInfo(wayland).fileName();
    display.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return QDir(folder).filePath(QStringLiteral("snip_app-") + display);
}

}  // namespace snip::app
