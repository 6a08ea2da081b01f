// The result cache after years of use, as one upload uses it: read the whole file, look one
// fingerprint up, add its text, write the whole map back. The file is made first (untimed) in a
// temporary home folder, with ENTRIES members of recognised texts of a few hundred bytes.
// Prints the seconds of each step and of the three together (and the processor time they took,
// which other load on the machine skews less), the file's size and the peak resident memory. For
// bench/README.md.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "local/result_cache.h"
#include "proc_status.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 32 hex digits that look like an MD5, different for every n.
std::string fingerprint(std::uint64_t n) {
    static const char HEX[] = "0123456789abcdef";
    std::string out(32, '0');
    std::uint64_t a = n * 0x9e3779b97f4a7c15ull + 1;
    std::uint64_t b = (n + 7) * 0xc2b2ae3d27d4eb4full;
    for (int i = 0; i < 16; ++i) {
        out[i] = HEX[(a >> (4 * i)) & 15];
        out[16 + i] = HEX[(b >> (4 * i)) & 15];
    }
    return out;
}

// A text as the service returns one: Markdown, Vietnamese, line breaks; 100 to 700 bytes.
std::string recognised_text(std::uint64_t n) {
    static const char* const LINES[] = {
        "# Hóa đơn giá trị gia tăng",
        "Tổng cộng tiền thanh toán: 1.250.000 ₫",
        "| STT | Tên hàng hóa, dịch vụ | Đơn vị tính | Số lượng |",
        "Người mua hàng (ký, ghi rõ họ tên)",
        "The quick brown fox jumps over the lazy dog \"quoted\" \\ path",
        "$$\\int_0^1 x^2 \\, dx = \\frac{1}{3}$$",
        "- Điều 1. Phạm vi điều chỉnh và đối tượng áp dụng",
    };
    std::string text;
    const std::uint64_t lines = 2 + n % 13;
    for (std::uint64_t i = 0; i < lines; ++i) {
        text += LINES[(n + i * 3) % 7];
        text += '\n';
    }
    return text;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const long entries = argc > 1 ? std::atol(argv[1]) : 100000;
    const long runs = argc > 2 ? std::atol(argv[2]) : 1;
    if (argc > 3 || entries < 0 || runs < 1) {
        std::fprintf(stderr, "usage: %s [ENTRIES [RUNS]]   (default 100000 1)\n", argv[0]);
        return 2;
    }
    char folder[] = "/tmp/result_cache_bench.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    setenv("HOME", folder, 1);
    {
        snip::local::Cache made;
        auto& members = static_cast<snip::local::Cache::Container&>(made);
        for (long n = 0; n < entries; ++n)
            members.emplace_back(fingerprint(n), recognised_text(n));
        snip::local::save_cache(made);
    }
    bool whole = true;
    // Each run adds one member, as one upload would, to the file the run before it wrote.
    for (long run = 0; run < runs; ++run) {
        const auto file_size = fs::file_size(snip::local::CACHE_FILE());
        const std::clock_t cpu_start = std::clock();
        const auto start = Clock::now();
        snip::local::Cache cache = snip::local::get_cache();
        const double read = seconds_since(start);
        const auto looked_up = Clock::now();
        const std::string fresh = fingerprint(entries + run);
        const bool hit = cache.find(fresh) != cache.end();
        if (!hit)
            cache[fresh] = recognised_text(entries + run);
        const double look_up = seconds_since(looked_up);
        const auto written = Clock::now();
        snip::local::save_cache(cache);
        const double write = seconds_since(written);
        const double total = seconds_since(start);
        const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;

        whole = whole && cache.size() == static_cast<std::size_t>(entries + run) + 1;
        std::printf(
            "entries %zu  file %.1f MiB  read %.3f s  look-up+insert %.4f s  write %.3f s  "
            "together %.3f s (processor %.3f s)  peak %ld KiB%s\n",
            cache.size() - 1, static_cast<double>(file_size) / (1 << 20), read, look_up, write,
            total, cpu, status_kib("VmHWM"), whole ? "" : "  (WRONG SIZE)");
    }
    fs::remove_all(folder);
    return whole ? 0 : 1;
}
