// Peak memory and time of reading a history file that a hostile or careless hand made: each kind
// is written to a temporary folder, read once, and the process's peak resident memory (VmHWM)
// printed with what the reading made of it. Run by hand: bench/run_history_load_memory.sh.
//   history_load_memory KIND [FOLDER]
//   KIND: huge (250 MB of tiny entries), tiny (a file at the bound, of tiny entries),
//         padded (entries with members of a later format, at the bound), texts (texts of the
//         longest size, at the bound), baseline (an empty history)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <fstream>
#include <string>

#include "local/history.h"
#include "proc_status.h"

namespace {

using snip::local::HISTORY_FILE_MAX_BYTES;
using snip::local::HISTORY_TEXT_MAX_BYTES;

const std::string ENTRY = R"({"time": "2026-12-17T20:15:00.000Z", "source": "snip", "text": "x"})";

// Entries made by `entry` until the file is `size` bytes long, give or take one.
void write_file(const std::string& path, std::size_t size, const std::string& entry) {
    std::ofstream out(path, std::ios::binary);
    std::string head = R"({"format": 1, "entries": [)";
    out << head << entry;
    std::size_t written = head.size() + entry.size();
    while (written + entry.size() + 3 < size) {
        out << ',' << entry;
        written += entry.size() + 1;
    }
    out << "]}";
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::string kind = argc > 1 ? argv[1] : "huge";
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    const std::string path = folder + "/history-" + kind + ".json";
    const std::size_t bound = HISTORY_FILE_MAX_BYTES - 1024;
    if (kind == "huge")
        write_file(path, 250'000'000, ENTRY);
    else if (kind == "tiny")
        write_file(path, bound, ENTRY);
    else if (kind == "padded") {
        std::string pad;
        for (int n = 0; n < 1000; ++n)
            pad += "[1, 2.5, true, null, \"x\"], ";
        write_file(
            path, bound,
            R"({"time": "2026-12-17T20:15:00.000Z", "source": "snip", "text": "x", "later": [)" +
                pad + "{}]}");
    } else if (kind == "texts")
        write_file(path, bound,
                   R"({"time": "2026-12-17T20:15:00.000Z", "source": "snip", "text": ")" +
                       std::string(HISTORY_TEXT_MAX_BYTES - 64, 'x') + "\"}");
    else
        write_file(path, 100, ENTRY);
    const long before = status_kib("VmHWM");

    QElapsedTimer clock;
    clock.start();
    const auto loaded = snip::local::load_history(path);
    const double ms = clock.nsecsElapsed() / 1e6;
    std::printf("%-8s read in %7.1f ms: %3zu entries kept, set aside: %s\n", kind.c_str(), ms,
                loaded.entries.size(), loaded.set_aside.empty() ? "no" : loaded.set_aside.c_str());
    std::printf("         peak resident memory %ld KiB (%ld KiB before the read)\n",
                status_kib("VmHWM"), before);
    std::remove(path.c_str());
    return 0;
}
