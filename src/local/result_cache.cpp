#include "local/result_cache.h"

#include <mutex>

#include "base/debug_log.h"
#include "local/atomic_file.h"
#include "local/cache_json.h"
#include "local/home_folder.h"
#include "local/platform/file_access.h"

namespace snip::local {
namespace {

std::mutex g_write_mutex;  // one cache write at a time within the process

}  // namespace

std::string CACHE_FILE() {
    return home_file(CACHE_FILE_NAME);
}

namespace {

// The file's text in pieces of about a MiB: a cache of years is tens of MiB, and one buffer
// that stays warm costs far less than a second copy of the whole file in fresh memory.
void produce_cache_text(const Cache& cache, const WritePiece& write) {
    constexpr std::size_t PIECE = 1 << 20;
    std::string text;
    text.reserve(PIECE + 4096);
    if (cache.empty()) {
        write("{}");
        return;
    }
    text = "{";
    const char* separator = "\n  ";
    for (const auto& [key, value] : cache) {
        text += separator;
        append_json_string(text, key);
        text += ": ";
        append_json_string(text, value);
        separator = ",\n  ";
        if (text.size() >= PIECE) {
            if (!write(text))
                return;
            text.clear();
        }
    }
    text += "\n}";
    write(text);
}

}  // namespace

std::string cache_file_text(const Cache& cache) {
    std::string text;
    produce_cache_text(cache, [&](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

Cache get_cache() {
    try {
        // The file of years is tens of MiB: its bytes are parsed where they are (see
        // FileSnapshot). Writers replace the file by renaming, never in place, so what is read
        // is one whole version of it.
        const FileSnapshot file(QString::fromStdString(CACHE_FILE()));
        return file.ok() ? parse_cache_text(file.bytes()) : Cache();
    } catch (...) {
        return Cache();
    }
}

void save_cache(const Cache& cache) {
    try {
        std::lock_guard<std::mutex> lock(g_write_mutex);
        const Status written = replace_private_file(
            CACHE_FILE(), [&](const WritePiece& write) { produce_cache_text(cache, write); });
        if (!written.ok())
            debug("Cache save error:", written.error());
    } catch (const std::exception& e) {
        debug("Cache save error:", e.what());
    } catch (...) {
        debug("Cache save error:", "unknown failure");
    }
}

}  // namespace snip::local
