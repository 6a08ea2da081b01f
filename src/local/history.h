// The history of recognised texts: every text that reached the user, newest first, kept in a
// JSON file of the user's own (readable by the user only, replaced atomically) so that a text
// snipped yesterday can be copied again without another upload. Plain values in and out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "local/result.h"

namespace snip::local {

inline constexpr std::size_t HISTORY_LIMIT = 500;  // the newest entries kept
inline constexpr int HISTORY_FORMAT = 1;
// The longest text value the file holds, as written there (escaped). A text comes in one reply
// of the service, and no reply is longer (service::MAX_JSON_REPLY_BYTES, checked where both
// are seen); our escaping is never longer than the reply's.
inline constexpr std::size_t HISTORY_TEXT_MAX_BYTES = std::size_t{16} << 20;
// The file as a whole: the newest entries that fit are written, and a longer file is no history
// of ours. Reading keeps at most this much of texts, whatever the file holds.
inline constexpr std::size_t HISTORY_FILE_MAX_BYTES = std::size_t{64} << 20;
inline constexpr const char* HISTORY_FILE_NAME = "history.json";

struct HistoryEntry {
    std::int64_t time_ms = 0;  // when the text arrived, milliseconds since 1970 (UTC)
    std::string source;        // "snip", or the base name of the chosen file
    std::string text;          // the Markdown as the service sent it
    std::string session_id;    // the upload's, for a later Word export; empty without an upload

    bool operator==(const HistoryEntry& other) const {
        return time_ms == other.time_ms && source == other.source && text == other.text &&
               session_id == other.session_id;
    }
};

// The history file in the platform's per-user data folder (QStandardPaths::AppDataLocation).
std::string HISTORY_FILE();

struct LoadedHistory {
    std::vector<HistoryEntry> entries;  // newest first
    // Why the file was set aside, when it was: its contents are no history, or of a newer
    // format. Empty otherwise (a missing file is an empty history, nothing more).
    std::string set_aside;
    // Why the file could not be read at all (not a plain file, no access, an I/O error), when it
    // could not: it is left where it is, and nothing may be saved over it. Empty otherwise.
    std::string cannot_read;
};

// Reads the history, entry by entry: whatever the file holds, the memory it takes is bounded by
// HISTORY_FILE_MAX_BYTES and HISTORY_TEXT_MAX_BYTES. A file whose contents are no history of
// this format or an older one is renamed beside itself ("history.json.unreadable-<time>" or
// ".newer-<time>"), never overwritten or removed, and the history starts empty. A file that
// can't be read is left alone (`cannot_read`).
LoadedHistory load_history(const std::string& path);

// Replaces the file with `entries` (newest first): the newest HISTORY_LIMIT of them that fit in
// HISTORY_FILE_MAX_BYTES, leaving out any whose text the file can't hold (longer than
// HISTORY_TEXT_MAX_BYTES written); makes the folder (private) when it is missing.
Status save_history(const std::string& path, const std::vector<HistoryEntry>& entries);

// `entries` with `entry` in front, the oldest dropped beyond HISTORY_LIMIT.
std::vector<HistoryEntry> with_entry(std::vector<HistoryEntry> entries, HistoryEntry entry);

// The file's text for `entries`, as save_history writes it: for the tests and the benchmark.
std::string history_file_text(const std::vector<HistoryEntry>& entries);

}  // namespace snip::local
