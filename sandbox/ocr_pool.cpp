/*
 * Jobs pass from submit() through one mutex-guarded queue to worker threads, which recognise
 * outside the lock and hand each outcome to finished_. start() builds the recognizers before the
 * first thread, so a failed load returns with nothing to join. stopping_ ends both idle waits and
 * running recognitions.
 */
#include "ocr_pool.h"

namespace sandbox {

int default_ocr_workers() {
    // hardware_concurrency() may return 0 when the count is unknown; that and a single core both
    // give one worker, eight cores give four.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2));
}

Result<std::unique_ptr<OcrPool>> OcrPool::start(int workers,
                                                const RecognizerFactory& recognizers,
                                                std::size_t max_queued,
                                                Finished finished) {
    std::unique_ptr<OcrPool> pool(new OcrPool(max_queued, std::move(finished)));
    for (int i = 0; i < std::max(1, workers); ++i) {
        Result<std::unique_ptr<Recognizer>> recognizer = recognizers();
        if (!recognizer.ok())
            return Failure{recognizer.error()};
        pool->recognizers_.push_back(std::move(recognizer).value());
    }
    for (auto& recognizer : pool->recognizers_)
        pool->workers_.emplace_back([pool = pool.get(), r = recognizer.get()] { pool->work(*r); });
    return pool;
}

OcrPool::~OcrPool() {
    stop();
}

bool OcrPool::submit(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || queue_.size() >= max_queued_)
            return false;
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void OcrPool::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so a worker between testing its wait condition and falling asleep
        // can't miss the wake-up.
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& worker : workers_)
        if (worker.joinable())
            worker.join();
    workers_.clear();
}

void OcrPool::work(Recognizer& recognizer) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        Result<std::string> text = recognizer.recognise(job.files, stopping_);
        // A result that arrives during a stop is dropped without a call to finished_.
        if (stopping_)
            return;
        finished_(job.task_id, std::move(text));
    }
}

}  // namespace sandbox
