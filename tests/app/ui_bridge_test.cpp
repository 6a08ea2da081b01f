/*
 * Checks the bridge through which worker threads hand tasks to the UI thread, either posted and
 * forgotten or waited for with an optional result. The test's own thread plays the UI thread, so
 * queued tasks run only while it spins the event loop. The fixture binds the bridge to a widget,
 * and destroying that widget closes the bridge: waiting workers get an empty result and queued
 * tasks are dropped. Where a worker waits for a result, the loop must spin or the widget must go
 * before the worker is joined.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/ui_bridge.h"

namespace snip::test {
namespace {

using namespace std::chrono_literals;
using app::post_to_ui;
using app::run_on_ui_and_wait;

// Spins the UI thread's event loop until `done` or the limit.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asks once more, so a condition met during the last pass counts even if the limit has gone
    // by. The predicate is therefore called again after it has held, and must allow that.
    return done();
}

// Owns the widget the bridge is bound to. A test may delete it early to close the bridge, but must
// then set owner_ to null so that the delete in TearDown does nothing instead of freeing it twice.
class UiBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner_ = new QWidget;
        app::install_ui_bridge(owner_);
    }
    void TearDown() override { delete owner_; }

    QWidget* owner_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> log_;
    void note(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back(entry);
    }
    // Returns a copy made under the lock, so the caller compares a snapshot that later notes
    // cannot change.
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
};

TEST_F(UiBridgeTest, TasksRunOnTheUiThreadInPostingOrder) {
    const auto ui_thread = std::this_thread::get_id();
    std::vector<int> order;
    bool all_on_ui = true;
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i)
            post_to_ui([&, i] {
                order.push_back(i);
                all_on_ui = all_on_ui && std::this_thread::get_id() == ui_thread;
            });
    });
    // Joining before any event is processed also shows that posting does not wait for its task; a
    // blocking post would hang here.
    worker.join();
    ASSERT_TRUE(pump_until([&] { return order.size() == 200; }));
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(all_on_ui);
}

// A task that opens a modal box spins a nested event loop; the next task must still wait.
TEST_F(UiBridgeTest, ModalBoxInsideATaskDoesNotLetTheNextTaskStart) {
    post_to_ui([&] {
        note("first begins");
        // Already queued when box.exec() starts its nested loop. The timer keeps the box open for
        // 200 ms, which gives this task every chance to break in, yet it must log only after
        // "first ends".
        post_to_ui([&] { note("second"); });
        QMessageBox box(QMessageBox::Information, "t", "modal", QMessageBox::Ok, owner_);
        QTimer::singleShot(200, &box, [&] {
            note("box still open");
            box.accept();
        });
        box.exec();
        note("first ends");
    });
    ASSERT_TRUE(pump_until([&] { return log().size() == 4; }));
    EXPECT_EQ(log(),
              (std::vector<std::string>{"first begins", "box still open", "first ends", "second"}));
}

TEST_F(UiBridgeTest, RunOnUiAndWaitReturnsTheResultAndRunsAtOnceOnTheUiThread) {
    std::optional<int> from_worker;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        from_worker = run_on_ui_and_wait([] { return 41 + 1; });
        returned = true;
    });
    // The worker is blocked until this thread runs its task, so the loop has to spin before the
    // join; the other order would deadlock.
    ASSERT_TRUE(pump_until([&] { return returned.load(); }));
    worker.join();
    ASSERT_TRUE(from_worker.has_value());
    EXPECT_EQ(*from_worker, 42);

    // On the UI thread: no queue, no deadlock, also from inside a task.
    EXPECT_EQ(run_on_ui_and_wait([] { return std::string("direct"); }), "direct");
    std::optional<int> nested;
    post_to_ui([&] { nested = run_on_ui_and_wait([] { return 7; }); });
    ASSERT_TRUE(pump_until([&] { return nested.has_value(); }));
    EXPECT_EQ(*nested, 7);
}

TEST_F(UiBridgeTest, FailureEscapingATaskIsReportedAndTheLoopGoesOn) {
    ::testing::internal::CaptureStderr();
    bool after = false;
    post_to_ui([] { throw std::runtime_error("task exploded"); });
    post_to_ui([&] { after = true; });
    // Starts with a value, so that finding it empty at the end proves the failed call returned an
    // empty result.
    std::optional<int> failed = 5;
    std::atomic<bool> worker_done{false};
    std::thread worker([&] {
        failed =
            run_on_ui_and_wait([]() -> int { throw std::runtime_error("waited task exploded"); });
        worker_done = true;
    });
    ASSERT_TRUE(pump_until([&] { return after && worker_done; }));
    worker.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("task exploded"), std::string::npos) << err;
    EXPECT_NE(err.find("waited task exploded"), std::string::npos) << err;
    EXPECT_FALSE(failed.has_value());
}

// Workers wait on tasks that the UI thread never got to; destroying the window releases them
// at once, and neither their tasks nor queued posts ever run.
TEST_F(UiBridgeTest, DestroyingTheWindowReleasesWaitingWorkersAndDropsQueuedTasks) {
    std::atomic<int> ran{0};
    std::atomic<int> released{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            const auto result = run_on_ui_and_wait([&] {
                ++ran;
                return 1;
            });
            if (!result)
                ++released;
        });
    }
    post_to_ui([&] { ++ran; });
    std::this_thread::sleep_for(100ms);  // the workers are waiting; the UI thread ran nothing

    delete owner_;
    owner_ = nullptr;
    // No events are processed here, so the joins can return only if destroying the widget woke the
    // workers.
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(released.load(), 4);

    // Later calls from workers return at once too, and nothing queued runs afterwards.
    std::thread late([&] {
        // A wait begun after the close must also come back empty, taking released from 4 to 5
        // while ran stays 0.
        if (!run_on_ui_and_wait([&] { return ++ran; }))
            ++released;
        post_to_ui([&] { ++ran; });
    });
    late.join();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(released.load(), 5);
    EXPECT_EQ(ran.load(), 0);
}

// Many workers posting and waiting while the UI thread runs, then the window goes mid-stream.
TEST_F(UiBridgeTest, StressPostAndWaitFromManyThreadsThenClose) {
    constexpr int THREADS = 4;
    std::atomic<int> ran{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 300 && !stop; ++i) {
                post_to_ui([&] { ++ran; });
                run_on_ui_and_wait([&] { return ++ran; });
            }
        });
    }
    // The workers can add at most 4 * 300 * 2 = 2400, so going on just past 1000 destroys the
    // widget while they still have tasks to post and wait for.
    pump_until([&] { return ran.load() > 1000; });
    delete owner_;
    owner_ = nullptr;
    stop = true;
    for (auto& worker : workers)
        worker.join();  // no worker hangs
    // Read after the joins, when no worker can post any more; a change after this would mean that
    // a queued task outlived the window.
    const int after_close = ran.load();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(ran.load(), after_close);
}

}  // namespace
}  // namespace snip::test
