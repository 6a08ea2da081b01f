// How worker threads reach the UI thread. Tasks run on the UI thread one at a time, each to its
// end, in posting order, also while a task waits in a modal box. Once the window that owns the
// bridge is destroyed, queued tasks never run and waiting workers are released at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QObject;

namespace snip::app {

// Binds the bridge to the calling thread (the UI thread) and to the life of `owner`.
void install_ui_bridge(QObject* owner);

// Closes the bridge now: drops queued tasks and releases every waiting worker.
void close_ui_bridge();

bool on_ui_thread();

// Callable from any thread; returns at once.
void post_to_ui(std::function<void()> task);

namespace detail {
// Runs `task` on the UI thread and waits for its end; true when it ran to its end. The task is
// owned by the queue, not by the waiting worker, which may be released before it ends.
bool run_and_wait(std::function<void()> task);
}  // namespace detail

// From a worker: has the UI thread run `task` and returns its result; on the UI thread: runs it
// at once. Empty when the bridge is closed (the window is gone) or the task failed.
template <typename F, typename R = std::invoke_result_t<F>>
std::enable_if_t<!std::is_void_v<R>, std::optional<R>> run_on_ui_and_wait(F task) {
    auto result = std::make_shared<std::optional<R>>();
    if (!detail::run_and_wait(
            [task = std::move(task), result]() mutable { result->emplace(task()); }))
        return std::nullopt;
    return std::move(*result);
}

// The same for a task without a result; false when it did not run to its end.
template <typename F, typename R = std::invoke_result_t<F>>
std::enable_if_t<std::is_void_v<R>, bool> run_on_ui_and_wait(F task) {
    return detail::run_and_wait(std::move(task));
}

}  // namespace snip::app
