// Uploads and their conversion tasks. An upload's files are checked (by their bytes), stored in
// the state folder under names the sandbox makes (a client's file name never becomes a path)
// and counted in pages. A task is one conversion of an upload: pending, done with its Markdown,
// or failed. Both are found by random identifiers; the oldest uploads of an account are let go
// when it has many.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "documents.h"
#include "result.h"

namespace sandbox {

inline constexpr std::size_t MAX_FILES_PER_UPLOAD = 20;
inline constexpr std::size_t MAX_UPLOADS_PER_ACCOUNT = 20;

// A conversion that fails gives its pages back; an upload whose conversions failed this often
// is converted no more (its files make the OCR fail, and would keep a worker busy for free).
inline constexpr int MAX_FAILED_CONVERSIONS = 3;

struct Upload {
    std::string id;
    std::string username;
    std::vector<StoredFile> files;
    int pages = 0;
    int failed_conversions = 0;
};

enum class TaskState { Pending, Done, Failed };

struct Task {
    std::string id;
    std::string upload_id;
    std::string username;
    int pages = 0;
    TaskState state = TaskState::Pending;
    std::string text;   // Done: the Markdown
    std::string error;  // Failed: why
};

class UploadStore {
public:
    // Keeps its files under `folder`, which it empties first: uploads live as long as the
    // process, like the sessions that made them.
    static Result<std::unique_ptr<UploadStore>> open(const std::string& folder);

    // Checks every file, then stores them all as one upload. Nothing is stored when any file
    // fails; the description is meant for the client's user.
    Result<Upload> add(const std::string& username, const std::vector<std::string>& files);
    std::optional<Upload> upload(const std::string& id) const;

    struct TaskStart {
        Task task;
        bool created = false;  // a new pending task, to be queued
    };
    // The upload's running or finished task; a new one when it has none or its last one failed
    // (fewer than MAX_FAILED_CONVERSIONS times).
    Result<TaskStart> start_task(const std::string& upload_id);
    // Forgets a task that was never queued (the queue was full); the upload keeps no task.
    void drop_task(const std::string& task_id);
    void finish(const std::string& task_id, std::string text);
    void fail(const std::string& task_id, std::string error);

    std::optional<Task> task(const std::string& id) const;
    // The task once it has ended (done or failed), or as it stands after `longest`, or at once
    // when waits are ended; nothing when it is not (or no longer) known.
    std::optional<Task> wait_while_pending(const std::string& id,
                                           std::chrono::milliseconds longest) const;
    // Ends every wait, now and later: the service stops.
    void end_waits();
    // The upload's task, when it has one.
    std::optional<Task> task_of_upload(const std::string& upload_id) const;

private:
    explicit UploadStore(std::string folder) : folder_(std::move(folder)) {}

    std::string folder_;
    mutable std::mutex mutex_;
    mutable std::condition_variable task_ended_;
    bool waits_ended_ = false;
    std::map<std::string, Upload> uploads_;
    std::map<std::string, Task> tasks_;
    std::map<std::string, std::string> task_of_upload_;                // upload id -> task id
    std::map<std::string, std::vector<std::string>> uploads_of_user_;  // oldest first
};

}  // namespace sandbox
