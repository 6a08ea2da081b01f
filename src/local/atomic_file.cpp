#include "local/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <algorithm>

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
    // Straight into the string, at the size the file has now (tens of MiB for a cache of years:
    // no second copy); a file that grows meanwhile is read to its end all the same.
    std::string bytes(static_cast<std::size_t>(std::max<qint64>(file.size(), 0)) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(2 * bytes.size());
        const qint64 got =
            file.read(bytes.data() + filled, static_cast<qint64>(bytes.size() - filled));
        if (got < 0)
            return Failure{describe(file, path)};
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return Result<std::string>(std::move(bytes));
}

namespace {

Status replace_with(const std::string& path,
                    const std::function<void(const WritePiece&)>& produce) {
    // QSaveFile writes beside the target, syncs and renames on commit; on any failure it
    // removes its temporary file and leaves the target alone.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly))
        return Failure{describe(file, path)};
    bool failed = false;
    produce([&](std::string_view piece) {
        if (!failed)
            failed = file.write(piece.data(), static_cast<qint64>(piece.size())) !=
                     static_cast<qint64>(piece.size());
        return !failed;
    });
    if (failed) {
        const std::string why = describe(file, path);
        file.cancelWriting();
        return Failure{why};
    }
    if (!file.commit())
        return Failure{describe(file, path)};
    return Done{};
}

}  // namespace

Status replace_file(const std::string& path, const std::string& bytes) {
    return replace_with(path, [&](const WritePiece& write) { write(bytes); });
}

Status replace_private_file(const std::string& path, const std::string& bytes) {
    return replace_private_file(path, [&](const WritePiece& write) { write(bytes); });
}

Status replace_private_file(const std::string& path,
                            const std::function<void(const WritePiece&)>& produce) {
    const QString target = QString::fromStdString(path);
    Result<bool> created = prepare_private_target(target);
    if (!created.ok())
        return Failure{created.error()};
    // A failed first write leaves no file, as before it began.
    const auto remove_created = [&] {
        if (created.value())
            QFile::remove(target);
    };
    Status written = Failure{"not written"};
    try {
        written = replace_with(path, produce);
    } catch (...) {
        remove_created();
        throw;
    }
    if (!written.ok())
        remove_created();
    return written;
}

}  // namespace snip::local
