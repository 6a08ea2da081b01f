#include "local/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

namespace snip::local {
namespace {

// Qt maps these to the owner's read and write bits on POSIX; on Windows, where the profile
// folder's access list already keeps other users out, they only clear the read-only flag.
constexpr QFileDevice::Permissions OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::string describe(const QFileDevice& file, const std::string& path) {
    return file.errorString().toStdString() + ": " + path;
}

// QSaveFile creates its temporary file private only beside an existing target, and then gives
// it the target's mode; beside a missing one it uses the process's default mode. So the target
// is made private before the write: narrowed when it exists, created empty and private (a
// QTemporaryFile renamed into place, which never replaces a file) when it doesn't. True when
// this call created the target.
Result<bool> prepare_private_target(const QString& target) {
    if (!QFileInfo::exists(target)) {
        QTemporaryFile placeholder(target + QStringLiteral(".XXXXXX"));
        if (!placeholder.open())
            return Failure{describe(placeholder, target.toStdString())};
        if (placeholder.rename(target)) {
            placeholder.setAutoRemove(false);
            return true;
        }
        if (!QFileInfo::exists(target))
            return Failure{describe(placeholder, target.toStdString())};
        // Another process created it meanwhile: narrowed like any existing file.
    }
    if (!QFile::setPermissions(target, OWNER_ONLY))
        return Failure{"cannot make the file private: " + target.toStdString()};
    return false;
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

Status replace_private_file(const std::string& path, const std::string& bytes) {
    const QString target = QString::fromStdString(path);
    Result<bool> created = prepare_private_target(target);
    if (!created.ok())
        return Failure{created.error()};
    Status written = replace_file(path, bytes);
    // A failed first write leaves no file, as before it began.
    if (!written.ok() && created.value())
        QFile::remove(target);
    return written;
}

}  // namespace snip::local
