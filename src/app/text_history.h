// The history of recognised texts as the running program keeps it: the entries on the UI thread,
// the file read once in the background at start-up and written back on a worker after each
// change. Entries recorded before the file has been read are put in front of what it held.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "local/history.h"

namespace snip::app {

class TextHistory final : public QObject {
    Q_OBJECT
public:
    // Newest first.
    const std::vector<local::HistoryEntry>& entries() const { return entries_; }

    // Reads `path` on a worker; from then on every change is written there. Without it the
    // history lives in memory only (tests of the flows).
    void load_in_background(std::string path);
    bool loaded() const { return loaded_; }
    // The file could not be read (and was left as it is): this run keeps the history in memory
    // and writes nothing over it.
    bool memory_only() const { return memory_only_; }

    // Waits up to `limit` for the saves under way to end; true when none is left. The process
    // calls it before it ends, since its workers end with it.
    bool wait_for_saves(std::chrono::milliseconds limit);

    void add(local::HistoryEntry entry);
    void remove(std::size_t index);
    void clear();

signals:
    void changed();
    // Once, when the file could not be read: the line for the status line.
    void file_unreadable(const QString& line);

private:
    void _after_load(local::LoadedHistory loaded);
    void _save();

    std::vector<local::HistoryEntry> entries_;
    std::string path_;
    bool loaded_ = false;
    bool memory_only_ = false;
    bool cleared_before_load_ = false;
    struct Writer;
    std::shared_ptr<Writer> writer_;
    unsigned long long generation_ = 0;
};

}  // namespace snip::app
