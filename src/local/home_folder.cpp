/*
 * Joins a name to Qt's home path; an absolute name passes through unchanged.
 */
#include "local/home_folder.h"

#include <QDir>

namespace snip::local {

std::string home_file(const std::string& name) {
    return QDir(QDir::homePath()).filePath(QString::fromStdString(name)).toStdString();
}

}  // namespace snip::local
