/*
 * Checks uploads, stores their files and keeps the state of their conversion tasks in memory.
 * add() inspects and writes the files first and records the upload last; start_task() then ties a
 * pending task to it, which finish() or fail() ends and drop_task() forgets. The maps refer to one
 * another by id, so a task and its link in task_of_upload_ are added and removed together under
 * the one mutex. Lookups return copies, which stay valid when another thread erases the entry.
 * Waiting callers sleep on a condition variable that the ending calls wake.
 */
#include "uploads.h"

#include "random_id.h"
#include "state_folder.h"

namespace sandbox {
namespace {

// Counted in bytes, so 128 random bits, for uploads and tasks alike.
constexpr std::size_t ID_BYTES = 16;

}  // namespace

Result<std::unique_ptr<UploadStore>> UploadStore::open(const std::string& folder) {
    // The maps start empty, so files of an earlier run would belong to no upload and never be
    // removed.
    remove_tree(folder);
    const Status made = make_private_folder(folder);
    if (!made.ok())
        return Failure{made.error()};
    // The constructor is private, which std::make_unique can't reach.
    return std::unique_ptr<UploadStore>(new UploadStore(folder));
}

Result<Upload> UploadStore::add(const std::string& username,
                                const std::vector<std::string>& files) {
    if (files.empty())
        return Failure{"Không có tệp nào."};
    if (files.size() > MAX_FILES_PER_UPLOAD)
        return Failure{"Tối đa " + std::to_string(MAX_FILES_PER_UPLOAD) + " tệp mỗi lần upload."};
    // Filled in the order of the files, so infos[i] describes files[i] in the second loop. All
    // checks finish before a folder is made, so a refused file leaves nothing on disk.
    std::vector<FileInfo> infos;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].empty())
            return Failure{"Tệp thứ " + std::to_string(i + 1) + " rỗng."};
        Result<FileInfo> info = inspect_file(files[i]);
        if (!info.ok())
            return Failure{"Tệp thứ " + std::to_string(i + 1) + ": " + info.error()};
        infos.push_back(info.value());
    }

    Upload upload;
    upload.id = random_hex(ID_BYTES);
    upload.username = username;
    // The writing needs no lock: the upload is in no map yet, so no other thread can find it.
    const std::string folder = folder_ + "/" + upload.id;
    const Status made = make_private_folder(folder);
    if (!made.ok())
        return Failure{"Không lưu được tệp."};
    for (std::size_t i = 0; i < files.size(); ++i) {
        const StoredFile stored{
            folder + "/" + std::to_string(i) + "." + extension_of(infos[i].kind), infos[i].kind,
            infos[i].pages};
        if (!write_private_file(stored.path, files[i]).ok()) {
            // Takes away the files already written along with the one that failed.
            remove_tree(folder);
            return Failure{"Không lưu được tệp."};
        }
        upload.files.push_back(stored);
        upload.pages += stored.pages;
    }

    // Paths are gathered under the lock and removed after it, so that slow disk work doesn't hold
    // up other callers.
    std::vector<std::string> let_go;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uploads_[upload.id] = upload;
        std::vector<std::string>& own = uploads_of_user_[username];
        own.push_back(upload.id);
        // The oldest uploads go first, except those whose conversion still runs.
        for (auto it = own.begin(); own.size() > MAX_UPLOADS_PER_ACCOUNT && it != own.end();) {
            const auto task = task_of_upload_.find(*it);
            // A pending conversion may still have to read its files, so its upload is passed over
            // and the next oldest is tried.
            if (task != task_of_upload_.end() && tasks_[task->second].state == TaskState::Pending) {
                ++it;
                continue;
            }
            if (task != task_of_upload_.end()) {
                // The task goes with its upload, and before the link, since the link holds its id.
                // It has already ended, so no waiter needs waking.
                tasks_.erase(task->second);
                task_of_upload_.erase(task);
            }
            uploads_.erase(*it);
            // Built while `it` is still valid; the erase below removes the id and returns the next
            // position.
            let_go.push_back(folder_ + "/" + *it);
            it = own.erase(it);
        }
    }
    for (const std::string& path : let_go)
        remove_tree(path);
    return upload;
}

std::optional<Upload> UploadStore::upload(const std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = uploads_.find(id);
    if (found == uploads_.end())
        return std::nullopt;
    return found->second;
}

Result<UploadStore::TaskStart> UploadStore::start_task(const std::string& upload_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto upload = uploads_.find(upload_id);
    if (upload == uploads_.end())
        return Failure{"Không tìm thấy upload."};
    if (const auto existing = task_of_upload_.find(upload_id); existing != task_of_upload_.end()) {
        const Task& task = tasks_.at(existing->second);
        // A pending or done task is handed back as it is, so repeated requests neither queue it
        // twice nor convert a finished upload again.
        if (task.state != TaskState::Failed)
            return TaskStart{task, false};
        // The count is kept in the upload, so it survives the removal of each failed task.
        if (upload->second.failed_conversions >= MAX_FAILED_CONVERSIONS)
            return Failure{"Tệp này đã nhận dạng thất bại " +
                           std::to_string(upload->second.failed_conversions) +
                           " lần, hãy upload một tệp khác."};
        tasks_.erase(existing->second);
        task_of_upload_.erase(existing);
    }
    Task task;
    task.id = random_hex(ID_BYTES);
    task.upload_id = upload_id;
    task.username = upload->second.username;
    task.pages = upload->second.pages;
    tasks_[task.id] = task;
    task_of_upload_[upload_id] = task.id;
    return TaskStart{task, true};
}

// Leaves failed_conversions alone, so a dropped task doesn't use up an attempt. Waiters are woken
// because their task no longer exists.
void UploadStore::drop_task(const std::string& task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tasks_.find(task_id);
    if (found == tasks_.end())
        return;
    task_of_upload_.erase(found->second.upload_id);
    tasks_.erase(found);
    task_ended_.notify_all();
}

void UploadStore::finish(const std::string& task_id, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An id that is no longer known is ignored, and its text is discarded.
    if (const auto found = tasks_.find(task_id); found != tasks_.end()) {
        found->second.state = TaskState::Done;
        found->second.text = std::move(text);
    }
    task_ended_.notify_all();
}

void UploadStore::fail(const std::string& task_id, std::string error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto found = tasks_.find(task_id); found != tasks_.end()) {
        found->second.state = TaskState::Failed;
        found->second.error = std::move(error);
        if (const auto upload = uploads_.find(found->second.upload_id); upload != uploads_.end())
            ++upload->second.failed_conversions;
    }
    task_ended_.notify_all();
}

std::optional<Task> UploadStore::wait_while_pending(const std::string& id,
                                                    std::chrono::milliseconds longest) const {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto pending = [&] {
        const auto found = tasks_.find(id);
        return found != tasks_.end() && found->second.state == TaskState::Pending;
    };
    // notify_all() wakes the waiters of every task, so each checks its own again. The check also
    // runs before sleeping, so a task that has already ended returns at once.
    task_ended_.wait_for(lock, longest, [&] { return waits_ended_ || !pending(); });
    // Looked up afresh, because the lock was released during the wait and the task may have been
    // erased.
    const auto found = tasks_.find(id);
    if (found == tasks_.end())
        return std::nullopt;
    return found->second;
}

void UploadStore::end_waits() {
    {
        // Setting the flag under the mutex keeps a waiter from missing it between its check and
        // its sleep. It is never reset.
        std::lock_guard<std::mutex> lock(mutex_);
        waits_ended_ = true;
    }
    task_ended_.notify_all();
}

std::optional<Task> UploadStore::task(const std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tasks_.find(id);
    if (found == tasks_.end())
        return std::nullopt;
    return found->second;
}

std::optional<Task> UploadStore::task_of_upload(const std::string& upload_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = task_of_upload_.find(upload_id);
    if (found == task_of_upload_.end())
        return std::nullopt;
    // at() relies on each link naming a stored task; a broken pairing would throw here.
    return tasks_.at(found->second);
}

}  // namespace sandbox
