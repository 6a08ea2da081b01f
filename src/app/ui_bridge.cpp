#include "app/ui_bridge.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>

namespace snip::app {
namespace {

struct Bridge {
    std::mutex mutex;
    std::condition_variable done;  // a waited-for task ended, or the bridge closed
    std::deque<std::function<void()>> queue;
    QObject* dispatcher = nullptr;  // lives on the UI thread; null while closed
    QThread* ui_thread = nullptr;
    unsigned generation = 0;  // bumped by every close; waiters of older ones give up
    bool wake_pending = false;
    bool running = false;  // UI thread only: a task is on the stack (maybe in a nested loop)
};

// Never destroyed: workers may still post while the process ends.
Bridge& bridge() {
    static Bridge* instance = new Bridge;
    return *instance;
}

void drain();

// Caller holds the mutex.
void schedule_locked(Bridge& b) {
    if (!b.dispatcher || b.wake_pending)
        return;
    b.wake_pending = true;
    QMetaObject::invokeMethod(b.dispatcher, &drain, Qt::QueuedConnection);
}

void report_escaped(const char* what) {
    std::cerr << "Exception in UI task: " << what << std::endl;
}

// One queued task per turn of the event loop.
void drain() {
    Bridge& b = bridge();
    std::function<void()> task;
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        b.wake_pending = false;
        // A nested event loop (a modal box inside a task) must not start the next task;
        // the outer task schedules it when it ends.
        if (b.running || !b.dispatcher || b.queue.empty())
            return;
        task = std::move(b.queue.front());
        b.queue.pop_front();
        b.running = true;
    }
    try {
        task();
    } catch (const std::exception& e) {
        report_escaped(e.what());
    } catch (...) {
        report_escaped("unknown exception");
    }
    std::lock_guard<std::mutex> lock(b.mutex);
    b.running = false;
    if (!b.queue.empty())
        schedule_locked(b);
}

}  // namespace

void install_ui_bridge(QObject* owner) {
    Bridge& b = bridge();
    auto* dispatcher = new QObject(owner);
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        b.dispatcher = dispatcher;
        b.ui_thread = QThread::currentThread();
        b.wake_pending = false;
        b.running = false;
        if (!b.queue.empty())
            schedule_locked(b);
    }
    // destroyed() comes before the children are deleted, so the dispatcher is still valid here.
    QObject::connect(owner, &QObject::destroyed, [dispatcher] {
        Bridge& br = bridge();
        std::unique_lock<std::mutex> lock(br.mutex);
        if (br.dispatcher == dispatcher) {
            lock.unlock();
            close_ui_bridge();
        }
    });
}

void close_ui_bridge() {
    Bridge& b = bridge();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        b.dispatcher = nullptr;
        ++b.generation;
        dropped.swap(b.queue);
    }
    b.done.notify_all();
    // `dropped` is destroyed here, outside the lock: a task's captures may do anything.
}

bool on_ui_thread() {
    Bridge& b = bridge();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.ui_thread != nullptr && b.ui_thread == QThread::currentThread();
}

void post_to_ui(std::function<void()> task) {
    Bridge& b = bridge();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (!b.dispatcher && b.ui_thread)
        return;  // closed: the window is gone
    b.queue.push_back(std::move(task));
    schedule_locked(b);
}

namespace detail {

bool run_and_wait(std::function<void()> task) {
    if (on_ui_thread()) {
        task();
        return true;
    }
    struct State {
        bool finished = false;
        bool completed = false;
    };
    Bridge& b = bridge();
    auto state = std::make_shared<State>();
    unsigned generation = 0;
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        if (!b.dispatcher && b.ui_thread)
            return false;
        generation = b.generation;
    }
    post_to_ui([task = std::move(task), state]() mutable {
        // Wakes the worker also when the task throws.
        struct MarkFinished {
            std::shared_ptr<State> state;
            ~MarkFinished() {
                Bridge& br = bridge();
                {
                    std::lock_guard<std::mutex> lock(br.mutex);
                    state->finished = true;
                }
                br.done.notify_all();
            }
        } mark{state};
        task();
        std::lock_guard<std::mutex> lock(bridge().mutex);
        state->completed = true;
    });
    std::unique_lock<std::mutex> lock(b.mutex);
    b.done.wait(lock, [&] { return state->finished || b.generation != generation; });
    return state->completed;
}

}  // namespace detail
}  // namespace snip::app
