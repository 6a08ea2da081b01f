// Daemon workers of the window's flows. Nothing that fails on a worker may end the process: an
// exception that escapes the worker's body is written to the debug log and handed to
// `on_failure` (on the worker), which posts whatever lets the user go on.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/debug_log.h"

namespace snip::app {

// Workers started and not yet ended: a test waits for none to be left before it ends.
inline std::atomic<int>& running_workers() {
    static std::atomic<int> count{0};
    return count;
}

inline void start_worker(std::function<void()> body,
                         std::function<void(const std::string&)> on_failure) {
    struct Running {
        Running() { ++running_workers(); }
        ~Running() { --running_workers(); }
    };
    auto running = std::make_shared<Running>();
    std::thread([body = std::move(body), on_failure = std::move(on_failure), running] {
        std::string failure;
        try {
            body();
            return;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
        debug("Worker error:", failure);
        try {
            on_failure(failure);
        } catch (...) {
            // Nothing more can be done from here.
        }
    }).detach();
}

}  // namespace snip::app
