#include "app/text_history.h"

#include <QPointer>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "app/ui_bridge.h"
#include "app/worker.h"
#include "base/debug_log.h"
#include "service/http_session.h"

namespace snip::app {

static_assert(service::MAX_JSON_REPLY_BYTES <= local::HISTORY_TEXT_MAX_BYTES,
              "every text the service can give fits in the history file");

// Saves run on workers of their own and may overtake one another: the newest state wins, and an
// older one that comes late is not written over it. Shared with the workers, so that the
// process can wait for them after the window has gone.
struct TextHistory::Writer {
    std::mutex mutex;
    std::condition_variable done;
    unsigned long long written = 0;
    int pending = 0;  // saves started and not yet ended

    // One save, counted from its start to the end of its worker, however that ends (or when no
    // worker could be started).
    struct Save {
        explicit Save(std::shared_ptr<Writer> of) : writer(std::move(of)) {
            std::lock_guard<std::mutex> lock(writer->mutex);
            ++writer->pending;
        }
        ~Save() {
            {
                std::lock_guard<std::mutex> lock(writer->mutex);
                --writer->pending;
            }
            writer->done.notify_all();
        }
        Save(const Save&) = delete;
        Save& operator=(const Save&) = delete;
        std::shared_ptr<Writer> writer;
    };
};

bool TextHistory::wait_for_saves(std::chrono::milliseconds limit) {
    if (!writer_)
        return true;
    std::unique_lock<std::mutex> lock(writer_->mutex);
    return writer_->done.wait_for(lock, limit, [this] { return writer_->pending == 0; });
}

void TextHistory::load_in_background(std::string path) {
    path_ = std::move(path);
    writer_ = std::make_shared<Writer>();
    start_worker(
        [self = QPointer<TextHistory>(this), path = path_] {
            local::LoadedHistory loaded = local::load_history(path);
            if (!loaded.set_aside.empty())
                debug("History file", loaded.set_aside);
            if (!loaded.cannot_read.empty())
                debug("History file not read:", loaded.cannot_read);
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
    memory_only_ = !loaded.cannot_read.empty();
    if (changed_meanwhile)
        _save();
    emit changed();
    if (memory_only_)
        emit file_unreadable(
            QStringLiteral("Không đọc được file lịch sử; lịch sử lần này chỉ giữ trong bộ nhớ."));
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
    // Before the file has been read, writing would replace what it holds; a file that could not
    // be read is never replaced.
    if (!loaded_ || memory_only_ || path_.empty())
        return;
    const unsigned long long generation = ++generation_;
    start_worker(
        [save = std::make_shared<Writer::Save>(writer_), path = path_, entries = entries_,
         generation] {
            Writer& writer = *save->writer;
            std::lock_guard<std::mutex> lock(writer.mutex);
            if (generation < writer.written)
                return;
            writer.written = generation;
            const local::Status saved = local::save_history(path, entries);
            if (!saved.ok())
                debug("History not saved:", saved.error());
        },
        [](const std::string&) {});
}

}  // namespace snip::app
