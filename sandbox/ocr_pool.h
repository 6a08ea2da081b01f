// The workers that run conversions, away from the HTTP threads, so that polls and logins are
// answered while OCR runs. Each worker has a recognizer of its own; jobs wait in a bounded queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "documents.h"
#include "ocr.h"
#include "result.h"

namespace sandbox {

// Half the cores: the other half answers requests (Tesseract also spreads a page over cores).
int default_ocr_workers();

class OcrPool {
public:
    struct Job {
        std::string task_id;
        std::vector<StoredFile> files;
    };
    // Called on the worker when a job has ended, with the Markdown or why there is none.
    using Finished = std::function<void(const std::string& task_id, Result<std::string> text)>;

    // Makes every worker's recognizer first (a failure there, such as a missing language, fails
    // the start), then starts the workers.
    static Result<std::unique_ptr<OcrPool>> start(int workers,
                                                  const RecognizerFactory& recognizers,
                                                  std::size_t max_queued,
                                                  Finished finished);
    ~OcrPool();
    OcrPool(const OcrPool&) = delete;
    OcrPool& operator=(const OcrPool&) = delete;

    // False when the queue is full or the pool stops.
    bool submit(Job job);
    // Cancels the running recognitions, forgets the queued jobs and joins the workers.
    void stop();

private:
    OcrPool(std::size_t max_queued, Finished finished)
        : max_queued_(max_queued), finished_(std::move(finished)) {}
    void work(Recognizer& recognizer);

    const std::size_t max_queued_;
    const Finished finished_;
    std::vector<std::unique_ptr<Recognizer>> recognizers_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::atomic<bool> stopping_{false};
};

}  // namespace sandbox
