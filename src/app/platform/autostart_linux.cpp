// The autostart entry of freedesktop.org desktops: a desktop entry in the user's autostart folder
// named after the package's own, so that the desktop's settings show it as this program.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/autostart.h"
#include "app/platform/autostart_linux.h"
#include "base/build_config.h"
#include "local/atomic_file.h"

namespace snip::app {
namespace {

// A desktop entry's value is a string first (backslash escapes), and the Exec key then takes
// quotes and backslashes of its own on top.
std::string quoted_argument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string as_string_value(const std::string& text) {
    std::string value;
    for (const char c : text) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            case '%':  // a field code otherwise
                value += "%%";
                break;
            default:
                value += c;
        }
    }
    return value;
}

std::string canonical(const QString& path) {
    return path.isEmpty() ? std::string() : QFileInfo(path).canonicalFilePath().toStdString();
}

}  // namespace

std::string autostart_exec(const std::string& program, const std::string& found_on_path) {
    const std::string started =
        !found_on_path.empty() && program == found_on_path ? "snip_app" : quoted_argument(program);
    return as_string_value(started) + " --background";
}

std::string autostart_entry_text(const std::string& exec) {
    return std::string(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=") +
           config::site_display_name +
           " Snip\n"
           "Comment=Turn an area of the screen, a picture or a PDF into text\n"
           "Comment[vi]=Chuyển vùng màn hình, ảnh hoặc PDF thành văn bản\n"
           "Exec=" +
           exec +
           "\n"
           "Icon=" SNIP_DESKTOP_ENTRY_ID
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string autostart_entry_path() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only as an absolute path; a relative one is ignored, as XDG says.
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return (config + QStringLiteral("/autostart/" SNIP_DESKTOP_ENTRY_ID ".desktop")).toStdString();
}

local::Status enable_autostart() {
    const QString path = QString::fromStdString(autostart_entry_path());
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        return local::Failure{"Không tạo được thư mục " + folder.toStdString()};
    const std::string exec =
        autostart_exec(canonical(QCoreApplication::applicationFilePath()),
                       canonical(QStandardPaths::findExecutable(QStringLiteral("snip_app"))));
    const local::Status written =
        local::replace_file(path.toStdString(), autostart_entry_text(exec));
    if (!written.ok())
        return local::Failure{"Không ghi được " + path.toStdString() + " (" + written.error() +
                              ")"};
    return local::Done{};
}

local::Status disable_autostart() {
    const QString path = QString::fromStdString(autostart_entry_path());
    if (!QFile::remove(path) && QFileInfo::exists(path))
        return local::Failure{"Không xóa được " + path.toStdString()};
    return local::Done{};
}

bool autostart_enabled() {
    return QFileInfo::exists(QString::fromStdString(autostart_entry_path()));
}

}  // namespace snip::app
