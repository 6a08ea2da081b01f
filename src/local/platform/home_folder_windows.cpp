// Windows: the folder in USERPROFILE, which Windows sets for every process to the user's profile
// folder. Qt's home path asks the process token for the profile folder and reads no variable
// while that answers, so only a missing USERPROFILE is left to it.
#include <QDir>
#include <QtGlobal>

#include "local/home_folder.h"

namespace snip::local {

std::string home_file(const std::string& name) {
    QString home = qEnvironmentVariable("USERPROFILE");
    if (home.isEmpty())
        home = QDir::homePath();
    return QDir(home).filePath(QString::fromStdString(name)).toStdString();
}

}  // namespace snip::local
