// A failure that escapes a worker's body reaches its failure handler instead of ending the
// process.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "app/worker.h"

namespace snip::test {
namespace {

TEST(WorkerTest, AnEscapingFailureGoesToTheHandlerAndTheProcessLivesOn) {
    struct Case {
        const char* name;
        std::function<void()> body;
        std::string expected;  // empty: the handler must not run
    };
    const std::vector<Case> cases = {
        {"standard exception", [] { throw std::runtime_error("boom"); }, "boom"},
        {"anything else", [] { throw 42; }, "unknown failure"},
        {"no failure", [] {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared with the worker, which may still hold them after this iteration.
        auto reported = std::make_shared<std::promise<std::string>>();
        auto body_ran = std::make_shared<std::promise<void>>();
        auto report = reported->get_future();
        auto ran = body_ran->get_future();
        app::start_worker(
            [body_ran, body = c.body] {
                body_ran->set_value();
                body();
            },
            [reported](const std::string& failure) { reported->set_value(failure); });
        ran.wait();
        if (c.expected.empty())
            EXPECT_EQ(report.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        else
            EXPECT_EQ(report.get(), c.expected);
    }
}

}  // namespace
}  // namespace snip::test
