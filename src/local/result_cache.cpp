#include "local/result_cache.h"

#include <mutex>

#include "base/debug_log.h"
#include "local/atomic_file.h"
#include "local/cache_json.h"
#include "local/home_folder.h"

namespace snip::local {
namespace {

std::mutex g_write_mutex;  // one cache write at a time within the process

}  // namespace

std::string CACHE_FILE() {
    return home_file(CACHE_FILE_NAME);
}

std::string cache_file_text(const Cache& cache) {
    if (cache.empty())
        return "{}";
    std::size_t size = 4;
    for (const auto& [key, value] : cache)
        size += key.size() + value.size() + 10;
    std::string text;
    text.reserve(size + size / 32);  // room for a few escapes before the text has to move
    text = "{";
    const char* separator = "\n  ";
    for (const auto& [key, value] : cache) {
        text += separator;
        append_json_string(text, key);
        text += ": ";
        append_json_string(text, value);
        separator = ",\n  ";
    }
    text += "\n}";
    return text;
}

Cache get_cache() {
    try {
        const Result<std::string> bytes = read_whole_file(CACHE_FILE());
        return bytes.ok() ? parse_cache_text(bytes.value()) : Cache();
    } catch (...) {
        return Cache();
    }
}

void save_cache(const Cache& cache) {
    try {
        const std::string text = cache_file_text(cache);
        std::lock_guard<std::mutex> lock(g_write_mutex);
        const Status written = replace_private_file(CACHE_FILE(), text);
        if (!written.ok())
            debug("Cache save error:", written.error());
    } catch (const std::exception& e) {
        debug("Cache save error:", e.what());
    } catch (...) {
        debug("Cache save error:", "unknown failure");
    }
}

}  // namespace snip::local
