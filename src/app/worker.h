// Daemon workers of the window's flows. Nothing that fails on a worker may end the process: an
// exception that escapes the worker's body is written to the debug log and handed to
// `on_failure` (on the worker), which posts whatever lets the user go on.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "base/debug_log.h"

namespace snip::app {

inline void start_worker(std::function<void()> body,
                         std::function<void(const std::string&)> on_failure) {
    std::thread([body = std::move(body), on_failure = std::move(on_failure)] {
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
