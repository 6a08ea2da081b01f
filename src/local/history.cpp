#include "local/history.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "local/atomic_file.h"

namespace snip::local {
namespace {

using nlohmann::json;

// A file never holds more than a few hundred bytes between two strings (separators, keys' quotes,
// the format's number, indentation): longer runs are no history of ours, and the parser would
// keep them in memory whole.
constexpr std::size_t MAX_RUN_OUTSIDE_STRINGS = 4096;
// The format nests three levels (file, list, entry).
constexpr int MAX_NESTING = 8;

std::string time_text(std::int64_t time_ms) {
    return QDateTime::fromMSecsSinceEpoch(time_ms, Qt::UTC)
        .toString(Qt::ISODateWithMs)
        .toStdString();
}

bool read_time(const std::string& value, std::int64_t& time_ms) {
    const QDateTime time = QDateTime::fromString(QString::fromStdString(value), Qt::ISODateWithMs);
    if (!time.isValid())
        return false;
    time_ms = time.toMSecsSinceEpoch();
    return true;
}

// The file's bytes, handed to the parser one at a time in chunks read from the disk, and cut
// short (an end of input, which the parser refuses) at the first that breaks a bound: the whole
// file, one string, a run between strings. The parser keeps a token whole in memory, twice; so
// no token it ever sees is longer than a text of ours.
class BoundedReader {
public:
    enum class Stop { None, OverBound, ReadError };

    explicit BoundedReader(QFile& file) : file_(file) { fill(); }

    bool at_end() const { return next_ == filled_; }
    char current() const { return buffer_[next_]; }
    void advance() {
        if (!count(buffer_[next_])) {
            stop_ = Stop::OverBound;
            next_ = filled_ = 0;
            return;
        }
        if (++next_ == filled_)
            fill();
    }
    Stop stop() const { return stop_; }
    std::string error() const { return file_.errorString().toStdString(); }

    // What the parser takes for a pair of iterators over the file.
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = char;

        explicit Iterator(BoundedReader* reader = nullptr) : reader_(reader) {}
        char operator*() const { return reader_->current(); }
        Iterator& operator++() {
            reader_->advance();
            return *this;
        }
        bool operator==(const Iterator& other) const { return ended() == other.ended(); }
        bool operator!=(const Iterator& other) const { return !(*this == other); }

    private:
        bool ended() const { return reader_ == nullptr || reader_->at_end(); }
        BoundedReader* reader_;
    };

private:
    void fill() {
        next_ = filled_ = 0;
        if (stop_ != Stop::None)
            return;
        const qint64 got = file_.read(buffer_, sizeof buffer_);
        if (got < 0)
            stop_ = Stop::ReadError;
        else
            filled_ = static_cast<std::size_t>(got);
    }

    bool count(char c) {
        if (++total_ > HISTORY_FILE_MAX_BYTES)
            return false;
        if (in_string_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"') {
                in_string_ = false;
                run_ = 0;
                return true;
            }
            return ++run_ <= HISTORY_TEXT_MAX_BYTES;
        }
        if (c == '"') {
            in_string_ = true;
            run_ = 0;
            return true;
        }
        return ++run_ <= MAX_RUN_OUTSIDE_STRINGS;
    }

    QFile& file_;
    char buffer_[1 << 16];
    std::size_t next_ = 0, filled_ = 0;
    std::size_t total_ = 0, run_ = 0;
    bool in_string_ = false, escaped_ = false;
    Stop stop_ = Stop::None;
};

enum class Verdict { Read, Unreadable, Newer, CannotRead };

// Takes the file's values as the parser meets them and keeps only the entries, each checked as
// it ends: nothing of the file is held beyond the newest HISTORY_LIMIT entries and the one being
// read. An entry that is not of this format does not stop the reading: a file of a newer format
// may say so only at its end (our files have listed "entries" before "format").
class HistoryReader final : public nlohmann::json_sax<json> {
public:
    explicit HistoryReader(std::vector<HistoryEntry>& entries) : entries_(entries) {}

    Verdict verdict() const {
        if (!format_ || *format_ < 1)
            return Verdict::Unreadable;
        if (*format_ > HISTORY_FORMAT)
            return Verdict::Newer;
        return has_entries_ && !entry_invalid_ ? Verdict::Read : Verdict::Unreadable;
    }

    bool start_object(std::size_t) override {
        if (++depth_ > MAX_NESTING)
            return false;
        if (in_entry_list(3)) {
            entry_ = {};
            seen_ = 0;
        } else {
            not_of_the_format();
        }
        return true;
    }
    bool end_object() override {
        if (in_entry_list(3)) {
            constexpr unsigned REQUIRED = TIME | SOURCE | TEXT;
            if ((seen_ & REQUIRED) != REQUIRED)
                entry_invalid_ = true;
            else if (!entry_invalid_ && entries_.size() < HISTORY_LIMIT)
                entries_.push_back(std::move(entry_));
        }
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (++depth_ > MAX_NESTING || depth_ == 1)  // the file is an object
            return false;
        if (depth_ == 2 && key_ == "entries") {
            in_entries_ = has_entries_ = true;
            entries_.clear();  // a second list stands for the first
        } else {
            if (in_entry_list(3))
                entry_invalid_ = true;
            not_of_the_format();
        }
        return true;
    }
    bool end_array() override {
        if (depth_ == 2)
            in_entries_ = false;
        --depth_;
        return true;
    }
    bool key(string_t& name) override {
        key_ = name;
        return true;
    }
    bool string(string_t& value) override {
        if (in_entry_list(3)) {
            seen_ |= member();
            if (key_ == "time")
                entry_invalid_ |= !read_time(value, entry_.time_ms);
            else if (key_ == "source")
                entry_.source.assign(value);  // a copy, no larger than the text
            else if (key_ == "text")
                entry_.text.assign(value);
            else if (key_ == "session_id")
                entry_.session_id.assign(value);
            return true;
        }
        return scalar();
    }
    bool number_integer(number_integer_t value) override {
        if (depth_ != 1 || key_ != "format")
            return scalar();
        format_ = value;
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (depth_ != 1 || key_ != "format")
            return scalar();
        // Any format beyond ours is newer, however large.
        format_ = static_cast<std::int64_t>(
            std::min<number_unsigned_t>(value, std::numeric_limits<std::int64_t>::max()));
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool null() override { return scalar(); }
    bool binary(binary_t&) override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    static constexpr unsigned TIME = 1, SOURCE = 2, TEXT = 4, SESSION = 8;

    // At `depth` inside the list of entries: 3 is an entry's own level (its members).
    bool in_entry_list(int depth) const { return in_entries_ && depth_ == depth; }
    // The member of an entry that `key_` names; 0 for one the format doesn't know (passed over).
    unsigned member() const {
        return key_ == "time"         ? TIME
               : key_ == "source"     ? SOURCE
               : key_ == "text"       ? TEXT
               : key_ == "session_id" ? SESSION
                                      : 0;
    }
    // A value other than the format's where the format has one: a list item that is no object,
    // an entry's member that is no string, a format that is no integer. Anything else (a member
    // of a later format) is passed over.
    void not_of_the_format() {
        if (in_entry_list(3) || (in_entry_list(4) && member() != 0))
            entry_invalid_ = true;
        if (depth_ == 2 && key_ == "format")
            format_ = 0;
    }
    bool scalar() {
        if (depth_ == 0)
            return false;
        ++depth_;  // where a nested value would be
        not_of_the_format();
        --depth_;
        return true;
    }

    std::vector<HistoryEntry>& entries_;
    HistoryEntry entry_;
    std::string key_;
    int depth_ = 0;
    unsigned seen_ = 0;
    bool in_entries_ = false, has_entries_ = false, entry_invalid_ = false;
    std::optional<std::int64_t> format_;
};

Verdict read_history(QFile& file, std::vector<HistoryEntry>& entries, std::string& error) {
    BoundedReader bytes(file);
    HistoryReader reader(entries);
    const bool parsed =
        json::sax_parse(BoundedReader::Iterator(&bytes), BoundedReader::Iterator(), &reader);
    if (bytes.stop() == BoundedReader::Stop::ReadError) {
        error = bytes.error();
        return Verdict::CannotRead;
    }
    return parsed ? reader.verdict() : Verdict::Unreadable;
}

// Renames the file beside itself under a name that no file has yet. Empty when it can't.
std::string set_aside(const std::string& path, const char* why) {
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = QString::fromStdString(path) + "." + why + "-" + stamp;
    for (int n = 0; n < 100; ++n) {
        const QString target = n == 0 ? base : base + "-" + QString::number(n);
        if (QFileInfo::exists(target))
            continue;
        if (QFile::rename(QString::fromStdString(path), target))
            return target.toStdString();
        break;
    }
    return {};
}

}  // namespace

std::string HISTORY_FILE() {
    return (QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/" +
            HISTORY_FILE_NAME)
        .toStdString();
}

LoadedHistory load_history(const std::string& path) {
    LoadedHistory loaded;
    std::error_code error;
    const std::filesystem::file_status status =
        std::filesystem::status(std::filesystem::u8path(path), error);
    if (status.type() == std::filesystem::file_type::not_found)
        return loaded;
    // What can't be opened and read to its end says nothing about its contents: it stays.
    if (error) {
        loaded.cannot_read = error.message() + ": " + path;
        return loaded;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        loaded.cannot_read = "not a plain file: " + path;
        return loaded;
    }
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.cannot_read = file.errorString().toStdString() + ": " + path;
        return loaded;
    }
    std::string read_error;
    const Verdict verdict = file.size() > static_cast<qint64>(HISTORY_FILE_MAX_BYTES)
                                ? Verdict::Unreadable
                                : read_history(file, loaded.entries, read_error);
    file.close();
    if (verdict == Verdict::Read)
        return loaded;
    loaded.entries.clear();
    if (verdict == Verdict::CannotRead) {
        loaded.cannot_read = read_error + ": " + path;
        return loaded;
    }
    const char* why = verdict == Verdict::Newer ? "newer" : "unreadable";
    const std::string aside = set_aside(path, why);
    loaded.set_aside =
        std::string(verdict == Verdict::Newer ? "of a newer format" : "not a history") +
        (aside.empty() ? ", and could not be renamed: " + path : ", kept as " + aside);
    return loaded;
}

namespace {

// Whether every text of `entry` stays within HISTORY_TEXT_MAX_BYTES as the file writes it (a
// text escapes to at most six bytes a byte).
bool fits_in_file(const HistoryEntry& entry) {
    for (const std::string* text : {&entry.text, &entry.source, &entry.session_id})
        if (text->size() > HISTORY_TEXT_MAX_BYTES / 6 &&
            json(*text).dump(-1, ' ', false, json::error_handler_t::replace).size() - 2 >
                HISTORY_TEXT_MAX_BYTES)
            return false;
    return true;
}

// The file in pieces, an entry each, newest first, as many as fit.
void produce_history_text(const std::vector<HistoryEntry>& entries, const WritePiece& write) {
    const std::string head = "{\"format\": " + std::to_string(HISTORY_FORMAT) + ", \"entries\": [";
    const std::string tail = "\n]}\n";
    std::size_t total = head.size() + tail.size();
    std::size_t kept = 0;
    if (!write(head))
        return;
    for (const HistoryEntry& entry : entries) {
        if (kept == HISTORY_LIMIT)
            break;
        if (!fits_in_file(entry))
            continue;
        json item = {
            {"time", time_text(entry.time_ms)}, {"source", entry.source}, {"text", entry.text}};
        if (!entry.session_id.empty())
            item["session_id"] = entry.session_id;
        const std::string piece = std::string(kept == 0 ? "\n" : ",\n") +
                                  item.dump(-1, ' ', false, json::error_handler_t::replace);
        // The older ones go: they would make a file too long to be read again.
        if (total + piece.size() > HISTORY_FILE_MAX_BYTES)
            break;
        total += piece.size();
        ++kept;
        if (!write(piece))
            return;
    }
    write(tail);
}

}  // namespace

std::string history_file_text(const std::vector<HistoryEntry>& entries) {
    std::string text;
    produce_history_text(entries, [&](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

Status save_history(const std::string& path, const std::vector<HistoryEntry>& entries) {
    const std::filesystem::path folder = std::filesystem::u8path(path).parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error)
            return Failure{"cannot make the folder " + folder.u8string() + ": " + error.message()};
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
    }
    return replace_private_file(
        path, [&](const WritePiece& write) { produce_history_text(entries, write); });
}

std::vector<HistoryEntry> with_entry(std::vector<HistoryEntry> entries, HistoryEntry entry) {
    entries.insert(entries.begin(), std::move(entry));
    if (entries.size() > HISTORY_LIMIT)
        entries.resize(HISTORY_LIMIT);
    return entries;
}

}  // namespace snip::local
