/*
 * Passes QFile's descriptor to the kernel calls and reads files through a mapping, with an owned
 * copy as the fallback. In an atomic replacement sync_to_disk comes before rename_over, so the new
 * name does not appear ahead of its content. A FileSnapshot's bytes point into its own mapping or
 * copy and end with it.
 */
#include <fcntl.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "local/platform/file_access.h"

#include "local/atomic_file.h"

namespace snip::local {

// Offset 0 with length 0 covers the file to its end.
void start_writing_out(const QFile& file) {
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(file.handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
#endif
}

// fsync reaches only what has left QFile's own buffer, so buffered writes must be flushed first; a
// signal (EINTR) restarts the wait.
bool sync_to_disk(const QFile& file) {
    const int fd = file.handle();
    int result;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

Status rename_over(const QString& from, const QString& to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return Failure{std::string(std::strerror(errno)) + ": " + to.toStdString()};
    return Done{};
}

FileSnapshot::FileSnapshot(const QString& path) : file_(path) {
    if (!file_.open(QIODevice::ReadOnly))
        return;
    if (file_.size() > 0)
        mapped_ = file_.map(0, file_.size());
    if (mapped_) {
        bytes_ = std::string_view(reinterpret_cast<const char*>(mapped_),
                                  static_cast<std::size_t>(file_.size()));
        ok_ = true;
        return;
    }
    // Empty, or a file that can't be mapped (a pipe, some network file systems).
    file_.close();
    Result<std::string> read = read_whole_file(path.toStdString());
    if (!read.ok())
        return;
    copy_ = std::move(read.value());
    bytes_ = copy_;
    ok_ = true;
}

FileSnapshot::~FileSnapshot() {
    if (mapped_)
        file_.unmap(mapped_);
}

}  // namespace snip::local
