// Figures of this process from /proc/self/status, for the benchmarks (Linux only; 0 elsewhere).
#pragma once

#include <fstream>
#include <string>

// A field of /proc/self/status in KiB, e.g. "VmRSS" or "VmHWM".
inline long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return 0;
}
