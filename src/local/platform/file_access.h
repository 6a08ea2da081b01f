// File access that each system does its own way: the last two steps of an atomic replacement
// (flushing the new content to the disk, renaming it over the target in one step), and reading
// a file that others replace meanwhile. POSIX in _posix, Windows in _windows.
#pragma once

#include <QFile>
#include <QString>
#include <string>
#include <string_view>

#include "local/result.h"

namespace snip::local {

// Asks the system to start writing to the disk what was written to `file` so far, without
// waiting for it: a file of tens of MiB is then mostly on the disk by the time sync_to_disk
// waits for it. A hint only; nothing where the system has no such call.
void start_writing_out(const QFile& file);

// Flushes to the disk what was written to `file`, which is still open.
bool sync_to_disk(const QFile& file);

// Renames `from` over `to`, which may exist, in one step: a reader sees either file whole. On
// Windows a target that another thread or process has open for a moment (a reader of the
// cache) refuses the rename; it is tried again until it is let go, for up to about two seconds.
Status rename_over(const QString& from, const QString& to);

// The bytes of a file as they were when it was opened, to be read once. On POSIX the file is
// mapped (its pages are already in memory; a replacement renames a new file over it and leaves
// the mapped one as it was). On Windows it is read into memory and closed at once, opened so as
// to let others rename and delete it meanwhile: Windows renames nothing over an open file, and
// a reader that held the file while it parses would hold up every writer.
class FileSnapshot {
public:
    explicit FileSnapshot(const QString& path);
    ~FileSnapshot();
    FileSnapshot(const FileSnapshot&) = delete;
    FileSnapshot& operator=(const FileSnapshot&) = delete;

    // False when the file could not be opened or read.
    bool ok() const { return ok_; }
    std::string_view bytes() const { return bytes_; }

private:
    bool ok_ = false;
    std::string_view bytes_;
    QFile file_;  // POSIX: the mapped file
    uchar* mapped_ = nullptr;
    std::string copy_;  // where the bytes are when they are not mapped
};

}  // namespace snip::local
