#include "local/atomic_file.h"

#include <QFile>
#include <QSaveFile>

namespace snip::local {
namespace {

std::string describe(const QFileDevice& file, const std::string& path) {
    return file.errorString().toStdString() + ": " + path;
}

}  // namespace

Result<std::string> read_whole_file(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return Failure{describe(file, path)};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Failure{describe(file, path)};
    return bytes.toStdString();
}

Status replace_file(const std::string& path, const std::string& bytes) {
    // QSaveFile writes beside the target, syncs and renames on commit; on any failure it
    // removes its temporary file and leaves the target alone.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly))
        return Failure{describe(file, path)};
    const qint64 written = file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (written != static_cast<qint64>(bytes.size())) {
        const std::string why = describe(file, path);
        file.cancelWriting();
        return Failure{why};
    }
    if (!file.commit())
        return Failure{describe(file, path)};
    return Done{};
}

}  // namespace snip::local
