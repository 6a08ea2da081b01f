#include "local/history.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/json_nesting.h"
#include "local/atomic_file.h"

namespace snip::local {
namespace {

using nlohmann::json;

// Far beyond 500 texts of any size a conversion gives; a larger file is no history of ours.
constexpr std::uintmax_t MAX_FILE_BYTES = 256u << 20;
// The format nests three levels (file, list, entry).
constexpr int MAX_NESTING = 8;

std::string time_text(std::int64_t time_ms) {
    return QDateTime::fromMSecsSinceEpoch(time_ms, Qt::UTC)
        .toString(Qt::ISODateWithMs)
        .toStdString();
}

bool read_time(const json& value, std::int64_t& time_ms) {
    if (!value.is_string())
        return false;
    const QDateTime time =
        QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
    if (!time.isValid())
        return false;
    time_ms = time.toMSecsSinceEpoch();
    return true;
}

bool read_text(const json& entry, const char* name, std::string& out, bool required) {
    const auto member = entry.find(name);
    if (member == entry.end())
        return !required;
    if (!member->is_string())
        return false;
    out = member->get<std::string>();
    return true;
}

enum class Verdict { Read, Unreadable, Newer };

Verdict read_history(const std::string& text, std::vector<HistoryEntry>& entries) {
    if (json_nests_deeper_than(text, MAX_NESTING))
        return Verdict::Unreadable;
    const json file = json::parse(text, nullptr, false);
    if (!file.is_object())
        return Verdict::Unreadable;
    const auto format = file.find("format");
    if (format == file.end() || !format->is_number_integer())
        return Verdict::Unreadable;
    if (format->get<std::int64_t>() > HISTORY_FORMAT)
        return Verdict::Newer;
    if (format->get<std::int64_t>() < 1)
        return Verdict::Unreadable;
    const auto list = file.find("entries");
    if (list == file.end() || !list->is_array())
        return Verdict::Unreadable;
    for (const json& item : *list) {
        HistoryEntry entry;
        if (!item.is_object())
            return Verdict::Unreadable;
        const auto time = item.find("time");
        if (time == item.end() || !read_time(*time, entry.time_ms) ||
            !read_text(item, "source", entry.source, true) ||
            !read_text(item, "text", entry.text, true) ||
            !read_text(item, "session_id", entry.session_id, false))
            return Verdict::Unreadable;
        if (entries.size() < HISTORY_LIMIT)
            entries.push_back(std::move(entry));
    }
    return Verdict::Read;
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
    const std::filesystem::path file = std::filesystem::u8path(path);
    if (!std::filesystem::exists(file, error))
        return loaded;
    Verdict verdict = Verdict::Unreadable;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (!error && size <= MAX_FILE_BYTES) {
        const Result<std::string> text = read_whole_file(path);
        if (text.ok())
            verdict = read_history(text.value(), loaded.entries);
    }
    if (verdict == Verdict::Read)
        return loaded;
    loaded.entries.clear();
    const char* why = verdict == Verdict::Newer ? "newer" : "unreadable";
    const std::string aside = set_aside(path, why);
    loaded.set_aside =
        std::string(verdict == Verdict::Newer ? "of a newer format" : "unreadable") +
        (aside.empty() ? ", and could not be renamed: " + path : ", kept as " + aside);
    return loaded;
}

std::string history_file_text(const std::vector<HistoryEntry>& entries) {
    json list = json::array();
    for (const HistoryEntry& entry : entries) {
        json item = {
            {"time", time_text(entry.time_ms)}, {"source", entry.source}, {"text", entry.text}};
        if (!entry.session_id.empty())
            item["session_id"] = entry.session_id;
        list.push_back(std::move(item));
    }
    const json file = {{"format", HISTORY_FORMAT}, {"entries", std::move(list)}};
    return file.dump(1, ' ', false, json::error_handler_t::replace);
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
    if (entries.size() <= HISTORY_LIMIT)
        return replace_private_file(path, history_file_text(entries));
    return replace_private_file(
        path, history_file_text({entries.begin(), entries.begin() + HISTORY_LIMIT}));
}

std::vector<HistoryEntry> with_entry(std::vector<HistoryEntry> entries, HistoryEntry entry) {
    entries.insert(entries.begin(), std::move(entry));
    if (entries.size() > HISTORY_LIMIT)
        entries.resize(HISTORY_LIMIT);
    return entries;
}

}  // namespace snip::local
