// The sandbox's state folder on disk and the file operations it needs: private folders and
// files (readable by the owner only), whole-file reads with a size bound, replacements that
// never leave half a file, private temporary folders, and the lock that keeps a second sandbox
// off the same folder.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "result.h"

namespace sandbox {

// ${XDG_STATE_HOME:-$HOME/.local/state}/snip_sandbox
std::string default_state_folder();

// Creates the folder (and missing parents) and narrows it to the owner (0700).
Status make_private_folder(const std::string& path);

Result<std::string> read_file(const std::string& path, std::size_t max_bytes);

// Writes to a temporary file beside the target (0600), flushes it and renames it over the
// target: a crash leaves the old content or the new one.
Status write_private_file(const std::string& path, const std::string& bytes);

// Removes a folder and everything in it; a missing folder is no failure.
void remove_tree(const std::string& path) noexcept;

// A new folder only the owner can enter, removed with its content when this object ends.
class PrivateTempFolder {
public:
    // Throws std::runtime_error when the folder can't be made.
    explicit PrivateTempFolder(const std::string& parent);
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Held for the life of a sandbox process: an exclusive lock on "<state>/lock" and the process
// id in "<state>/sandbox.pid".
class StateLock {
public:
    // Fails when another process holds the lock.
    static Result<std::unique_ptr<StateLock>> acquire(const std::string& state_folder);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    StateLock(int fd, std::string pid_file) : fd_(fd), pid_file_(std::move(pid_file)) {}
    int fd_;
    std::string pid_file_;
};

}  // namespace sandbox
