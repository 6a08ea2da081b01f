#include "app/saved_document.h"

#include <QFile>

#include <filesystem>

namespace snip::app {
namespace {

bool taken(const std::string& path) {
    std::error_code error;
    // symlink_status: a link that points nowhere still holds the name.
    const auto status = std::filesystem::symlink_status(std::filesystem::u8path(path), error);
    return !error && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::string get_unique_path(const std::string& path) {
    if (!taken(path))
        return path;
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t component = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < component ||
        path.find_first_not_of('.', component) >= dot)
        dot = path.size();
    const std::string stem = path.substr(0, dot);
    const std::string extension = path.substr(dot);
    for (unsigned long long n = 1;; ++n) {
        std::string candidate = stem + "(" + std::to_string(n) + ")" + extension;
        if (!taken(candidate))
            return candidate;
    }
}

std::string write_new_file(const std::string& path, const std::string& bytes) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return "cannot create " + path + ": " + file.errorString().toStdString();
    const qint64 written = file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (written != static_cast<qint64>(bytes.size()) || !file.flush()) {
        return "cannot write " + path + ": " + file.errorString().toStdString();
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return "cannot write " + path + ": " + file.errorString().toStdString();
    return {};
}

}  // namespace snip::app
