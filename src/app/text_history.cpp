#include "app/text_history.h"

#include <QPointer>
#include <mutex>
#include <utility>

#include "app/ui_bridge.h"
#include "app/worker.h"
#include "base/debug_log.h"

namespace snip::app {

// Saves run on workers of their own and may overtake one another: the newest state wins, and an
// older one that comes late is not written over it.
struct TextHistory::Writer {
    std::mutex mutex;
    unsigned long long written = 0;
};

void TextHistory::load_in_background(std::string path) {
    path_ = std::move(path);
    writer_ = std::make_shared<Writer>();
    start_worker(
        [self = QPointer<TextHistory>(this), path = path_] {
            local::LoadedHistory loaded = local::load_history(path);
            if (!loaded.set_aside.empty())
                debug("History file", loaded.set_aside);
            post_to_ui([self, loaded = std::move(loaded)]() mutable {
                if (self)
                    self->_after_load(std::move(loaded));
            });
        },
        // Nothing was read: the history stays in memory and the file is left as it is.
        [](const std::string&) {});
}

void TextHistory::_after_load(local::LoadedHistory loaded) {
    const bool changed_meanwhile = !entries_.empty() || cleared_before_load_;
    std::vector<local::HistoryEntry> entries =
        cleared_before_load_ ? std::vector<local::HistoryEntry>{} : std::move(loaded.entries);
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry)
        entries = local::with_entry(std::move(entries), std::move(*entry));
    entries_ = std::move(entries);
    loaded_ = true;
    if (changed_meanwhile)
        _save();
    emit changed();
}

void TextHistory::add(local::HistoryEntry entry) {
    entries_ = local::with_entry(std::move(entries_), std::move(entry));
    _save();
    emit changed();
}

void TextHistory::remove(std::size_t index) {
    if (index >= entries_.size())
        return;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    _save();
    emit changed();
}

void TextHistory::clear() {
    entries_.clear();
    if (!loaded_)
        cleared_before_load_ = true;
    _save();
    emit changed();
}

void TextHistory::_save() {
    // Before the file has been read, writing would replace what it holds.
    if (!loaded_ || path_.empty())
        return;
    const unsigned long long generation = ++generation_;
    start_worker(
        [writer = writer_, path = path_, entries = entries_, generation] {
            std::lock_guard<std::mutex> lock(writer->mutex);
            if (generation < writer->written)
                return;
            writer->written = generation;
            const local::Status saved = local::save_history(path, entries);
            if (!saved.ok())
                debug("History not saved:", saved.error());
        },
        [](const std::string&) {});
}

}  // namespace snip::app
