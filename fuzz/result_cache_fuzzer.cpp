// The result-cache file as an upload reads it, then the upload's own use of it: look a
// fingerprint up, add the reply's text, save the whole map. Whatever the file held, reading
// gives a map of texts, and what is saved reads back as the same map in the same order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "local/result_cache.h"
#include "scratch.h"

using namespace snip::local;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The file lives in the home folder: point it at the scratch folder, never the real one.
    setenv("HOME", snip::fuzz::scratch_folder().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    snip::fuzz::write_file(CACHE_FILE(), data, size);
    Cache cache = get_cache();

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
