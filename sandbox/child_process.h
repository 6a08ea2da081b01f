// Running a helper program: an argument vector handed straight to the kernel (no shell, so no
// text can turn into a command), a fixed environment, no inherited descriptors, standard input
// from /dev/null, and a time limit after which the child is killed.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace sandbox {

// `argv[0]` is the program's absolute path. Its output and errors go to `output_file`, made new
// (0600). The result is the exit status; a child killed by a signal, the time limit or `stop`
// (when given: the child is killed soon after it becomes true) fails.
Result<int> run_child(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment,
                      const std::string& output_file,
                      std::chrono::milliseconds time_limit,
                      const std::atomic<bool>* stop = nullptr);

// This process's environment, for a child that is this program again.
std::vector<std::string> own_environment();

// The absolute path of `name` found along $PATH, or nothing.
std::optional<std::string> find_program(const std::string& name);

}  // namespace sandbox
