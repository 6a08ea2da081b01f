// One preparation of one picture as the uploader makes it (downscale in place to 1500 pixels,
// fingerprint), timed from inside so that process start-up is left out. Prints seconds, the
// file's size afterwards, its fingerprint, and the resident memory (KiB) just before the work
// and at its peak. For bench/run_preparation.sh.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "local/pictures.h"
#include "proc_status.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s PICTURE [WARM_UP_PICTURE] (both rewritten in place)\n",
                     argv[0]);
        return 2;
    }
    if (!snip::local::init_pictures(argv[0]))
        return 1;
    // An untimed first preparation brings the code in, so the figures below are the work's own.
    if (argc == 3) {
        snip::local::resize_image(argv[2], snip::local::MAX_SIDE);
        (void)snip::local::hash_image(argv[2]);
    }
    const long before_kib = status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    snip::local::resize_image(argv[1], snip::local::MAX_SIDE);
    const auto fingerprint = snip::local::hash_image(argv[1]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.4f %ju %s %ld %ld\n", took.count(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(argv[1])),
                fingerprint ? fingerprint->c_str() : "-", before_kib, status_kib("VmHWM"));
    return fingerprint ? 0 : 1;
}
