#include "local/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>

#include "local/platform/file_access.h"

namespace snip::local {
namespace {

// Qt maps these to the owner's read and write bits on POSIX; on Windows, where the profile
// folder's access list already keeps other users out, they only clear the read-only flag.
constexpr QFileDevice::Permissions OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::string describe(const QFileDevice& file, const std::string& path) {
    return file.errorString().toStdString() + ": " + path;
}

// The new content is private from its first byte (its temporary file is), but an existing
// target of a wider mode is narrowed before it is written: what it holds is the user's as well.
Status narrow_existing_target(const QString& target) {
    if (QFileInfo::exists(target) && !QFile::setPermissions(target, OWNER_ONLY))
        return Failure{"cannot make the file private: " + target.toStdString()};
    return Done{};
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

// The file that a write to `path` lands in: QSaveFile's rule, a symbolic link is followed to the
// file it names, so a cache kept elsewhere through a link stays a link.
QString final_target(const QString& path) {
    QString target = path;
    for (int depth = 0; depth < 16; ++depth) {
        const QFileInfo info(target);
        if (!info.isSymLink())
            break;
        target = info.symLinkTarget();
    }
    return target;
}

// Written to a temporary file beside the target, flushed to the disk and renamed over it; on
// any failure the temporary file is removed and the target left alone. (QSaveFile does the same
// but renames once: on Windows a reader holding the target for a moment makes that fail.)
// `target` is `path` with its links followed (final_target).
Status replace_with(const QString& target,
                    const std::string& path,
                    const std::function<void(const WritePiece&)>& produce,
                    bool keep_mode) {
    const QFileInfo existing(target);
    if (existing.exists() && !existing.isWritable())
        return Failure{"the existing file is not writable: " + path};
    QString written;
    {
        // Created readable and writable by the user only; removed again on every way out of
        // this block but the last.
        QTemporaryFile file(target + QStringLiteral(".XXXXXX"));
        if (!file.open())
            return Failure{describe(file, path)};
        if (keep_mode && existing.exists() && !file.setPermissions(existing.permissions()))
            return Failure{describe(file, path)};
        bool failed = false;
        produce([&](std::string_view piece) {
            if (!failed)
                failed = file.write(piece.data(), static_cast<qint64>(piece.size())) !=
                             static_cast<qint64>(piece.size()) ||
                         !file.flush();
            if (!failed)
                start_writing_out(file);
            return !failed;
        });
        if (failed || !file.flush())
            return Failure{describe(file, path)};
        if (!sync_to_disk(file))
            return Failure{"cannot flush the file to the disk: " + path};
        written = file.fileName();
        file.setAutoRemove(false);
    }  // closed here for good: QTemporaryFile's close() keeps the file open (Windows renames
       // no file that is open)
    const Status renamed = rename_over(written, target);
    if (!renamed.ok())
        QFile::remove(written);
    return renamed;
}

}  // namespace

Status replace_file(const std::string& path, const std::string& bytes) {
    return replace_with(
        final_target(QString::fromStdString(path)), path,
        [&](const WritePiece& write) { write(bytes); }, true);
}

Status replace_private_file(const std::string& path, const std::string& bytes) {
    return replace_private_file(path, [&](const WritePiece& write) { write(bytes); });
}

Status replace_private_file(const std::string& path,
                            const std::function<void(const WritePiece&)>& produce) {
    const QString target = final_target(QString::fromStdString(path));
    const Status narrowed = narrow_existing_target(target);
    if (!narrowed.ok())
        return narrowed;
    return replace_with(target, path, produce, false);
}

}  // namespace snip::local
