/*
 * Picks a writable parent folder, makes a uniquely named folder in it on the first call to
 * scratch_folder(), and hands out the same path from then on. write_file() doesn't use that folder
 * by itself: callers build the full path.
 */
#include "scratch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace snip::fuzz {
namespace {

struct Scratch {
    std::string path;

    Scratch() {
        // Millions of small writes: memory-backed when possible, the temporary folder otherwise.
        std::string parent = "/dev/shm";
        if (::access(parent.c_str(), W_OK) != 0) {
            const char* temp = std::getenv("TMPDIR");
            parent = temp && *temp ? temp : "/tmp";
        }
        std::string pattern = parent + "/snip_fuzz.XXXXXX";
        // mkdtemp replaces the six X's in place, so the pattern holds the real name afterwards.
        if (!::mkdtemp(pattern.data())) {
            std::perror("cannot make the fuzz scratch folder");
            std::abort();
        }
        path = pattern;
    }
    ~Scratch() {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& scratch_folder() {
    static const Scratch scratch;
    return scratch.path;
}

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file && (size == 0 || std::fwrite(data, 1, size, file) == size);
    // fclose comes before the test of written, so the file is closed even after a short write; it
    // also flushes, so its failure means lost bytes.
    if (!file || std::fclose(file) != 0 || !written) {
        std::perror(path.c_str());
        std::abort();
    }
}

}  // namespace snip::fuzz
