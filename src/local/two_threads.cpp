/*
 * Runs two callables side by side and holds back what either throws until both have ended, so
 * neither outlives the caller's variables it refers to.
 */
#include "local/two_threads.h"

#include <exception>
#include <system_error>
#include <thread>

namespace snip::local {

void run_in_parallel(const std::function<void()>& first, const std::function<void()>& second) {
    std::exception_ptr second_error;
    auto guarded = [&] {
        try {
            second();
        } catch (...) {
            // Leaving the thread's function, the exception would end the process through
            // std::terminate.
            second_error = std::current_exception();
        }
    };
    std::thread helper;
    try {
        helper = std::thread(guarded);
    } catch (const std::system_error&) {
        guarded();
    }
    std::exception_ptr first_error;
    try {
        first();
    } catch (...) {
        first_error = std::current_exception();
    }
    if (helper.joinable())
        helper.join();
    // When both fail, the first's exception is passed on and the second's is dropped.
    if (first_error)
        std::rethrow_exception(first_error);
    if (second_error)
        std::rethrow_exception(second_error);
}

}  // namespace snip::local
