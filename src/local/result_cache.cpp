#include "local/result_cache.h"

#include <mutex>

#include "base/debug_log.h"
#include "local/atomic_file.h"
#include "local/home_folder.h"

namespace snip::local {
namespace {

using nlohmann::ordered_json;

std::mutex g_write_mutex;  // one cache write at a time within the process

std::string json_string(const std::string& text) {
    // Text from outside is not trusted to be valid UTF-8; a bad byte must not cost the whole
    // cache, so it becomes U+FFFD.
    return ordered_json(text).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

std::string CACHE_FILE() {
    return home_file(CACHE_FILE_NAME);
}

std::string cache_file_text(const Cache& cache) {
    if (cache.empty())
        return "{}";
    std::string text = "{";
    const char* separator = "\n  ";
    for (const auto& [key, value] : cache) {
        text += separator;
        text += json_string(key);
        text += ": ";
        text += json_string(value);
        separator = ",\n  ";
    }
    text += "\n}";
    return text;
}

Cache get_cache() {
    Cache cache;
    try {
        Result<std::string> bytes = read_whole_file(CACHE_FILE());
        if (!bytes.ok())
            return cache;
        const ordered_json parsed = ordered_json::parse(bytes.value(), nullptr, false);
        if (!parsed.is_object())
            return cache;
        // The parser has already merged repeated keys, so the members can be appended without
        // the linear look-up that ordered_map::emplace makes.
        auto& members = static_cast<Cache::Container&>(cache);
        for (const auto& [key, value] : parsed.items()) {
            if (value.is_string())
                members.emplace_back(key, value.get<std::string>());
        }
    } catch (...) {
        return Cache();
    }
    return cache;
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
