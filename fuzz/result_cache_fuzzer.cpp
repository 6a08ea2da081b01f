// The result-cache file as an upload reads it, then the upload's own use of it: look a
// fingerprint up, add the reply's text, save the whole map. Whatever the file held, reading
// gives a map of texts, the same as a parse into nlohmann's ordered object would give, and what
// is saved reads back as the same map in the same order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "local/result_cache.h"
#include "scratch.h"

using namespace snip::local;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The file lives in the home folder: point it at the scratch folder, never the real one.
    setenv("HOME", snip::fuzz::scratch_folder().c_str(), 1);
    return 0;
}

namespace {

// The reading the file has always had. It costs O(n) per member and deep nesting overflows its
// stack, so it judges only small, shallow inputs; bench/run_fuzzers.sh runs a 100,000-member
// file through the target on its own.
bool same_as_the_json_library(const std::uint8_t* data, std::size_t size, const Cache& cache) {
    if (size > 64 * 1024 ||
        std::count_if(data, data + size, [](std::uint8_t c) { return c == '[' || c == '{'; }) > 256)
        return true;
    const auto parsed = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
    auto read = cache.begin();
    if (parsed.is_object()) {
        for (const auto& [key, value] : parsed.items()) {
            if (!value.is_string())
                continue;
            if (read == cache.end() || read->first != key || read->second != value)
                return false;
            ++read;
        }
    }
    return read == cache.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    snip::fuzz::write_file(CACHE_FILE(), data, size);
    Cache cache = get_cache();
    if (!same_as_the_json_library(data, size, cache))
        std::abort();

    const std::string fingerprint = "0123456789abcdef0123456789abcdef";
    if (cache.find(fingerprint) == cache.end())
        cache[fingerprint] = "# văn bản\n\nđã nhận dạng";
    save_cache(cache);

    const Cache again = get_cache();
    if (again.size() != cache.size())
        std::abort();
    auto read = again.begin();
    for (const auto& [key, value] : cache) {
        if (read->first != key || read->second != value)
            std::abort();
        ++read;
    }
    return 0;
}
