/*
 * Wraps the system's file calls so that failures come back as a Failure naming the path and the
 * reason; only PrivateTempFolder's constructor throws. Replacing a file goes through a temporary
 * file and a rename, which StateLock also uses for its process id. The two classes tie a folder
 * and a lock to an object's life and undo them in their destructors.
 */
#include "state_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace sandbox {
namespace {

// Reads errno, so it must be called before close(), unlink() or another call can change it.
std::string system_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// write() may take fewer bytes than given: of 10 bytes it may take 6, and the next round sends the
// 4 from offset 6. An interrupted call is repeated; a result of 0 counts as failure, so the loop
// can't spin.
bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string default_state_folder() {
    const char* state_home = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored in favour of HOME.
    if (state_home && *state_home == '/')
        return std::string(state_home) + "/snip_sandbox";
    const char* home = std::getenv("HOME");
    // Without HOME the folder lies under the current directory.
    return std::string(home && *home ? home : ".") + "/.local/state/snip_sandbox";
}

Status make_private_folder(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        return Failure{"cannot create " + path + ": " + error.message()};
    // Applies to a folder that already existed as well, so one with wider access is narrowed.
    // Parents made on the way keep their default mode.
    if (::chmod(path.c_str(), 0700) != 0)
        return Failure{system_error("cannot restrict", path)};
    return Done{};
}

Result<std::string> read_file(const std::string& path, std::size_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Failure{system_error("cannot open", path)};
    std::string bytes;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const std::string error = system_error("cannot read", path);
            ::close(fd);
            return Failure{error};
        }
        if (n == 0)
            break;
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
        // Checked after each chunk, so at most 64 KiB beyond the bound is held in memory. A file
        // of exactly max_bytes passes.
        if (bytes.size() > max_bytes) {
            ::close(fd);
            return Failure{path + " is larger than " + std::to_string(max_bytes) + " bytes"};
        }
    }
    ::close(fd);
    return bytes;
}

Status write_private_file(const std::string& path, const std::string& bytes) {
    // Beside the target, so that both are on one file system and rename() can replace it in one
    // step.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());  // mode 0600
    if (fd < 0)
        return Failure{system_error("cannot create a file beside", path)};
    // Flushed before the rename, so that after a crash the target's name doesn't lead to content
    // that never reached the disk.
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    const std::string error = written ? std::string() : system_error("cannot write", temp);
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        return Failure{error};
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string rename_error = system_error("cannot replace", path);
        ::unlink(temp.c_str());
        return Failure{rename_error};
    }
    return Done{};
}

void remove_tree(const std::string& path) noexcept {
    // With an error code the call reports failures there instead of throwing, as a noexcept
    // function used by a destructor needs.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

PrivateTempFolder::PrivateTempFolder(const std::string& parent) {
    std::string pattern = parent + "/tmp.XXXXXX";
    // mkdtemp() fills in the X's in place. If it fails, the constructor throws and no destructor
    // runs, so path_ never names a folder that wasn't made.
    if (!::mkdtemp(pattern.data()))  // mode 0700
        throw std::runtime_error(system_error("cannot create a temporary folder in", parent));
    path_ = pattern;
}

PrivateTempFolder::~PrivateTempFolder() {
    remove_tree(path_);
}

Result<std::unique_ptr<StateLock>> StateLock::acquire(const std::string& state_folder) {
    const std::string lock_file = state_folder + "/lock";
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Failure{system_error("cannot open", lock_file)};
    // LOCK_NB fails at once instead of waiting for the holder. The system drops the lock when the
    // process ends, even after a crash, so a leftover lock file blocks nobody.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Failure{"another snip_sandbox uses the state folder " + state_folder};
    }
    // Written once the lock is held, so a second process that is refused can't overwrite the
    // running one's id.
    const std::string pid_file = state_folder + "/sandbox.pid";
    const Status written = write_private_file(pid_file, std::to_string(::getpid()) + "\n");
    if (!written.ok()) {
        ::close(fd);
        return Failure{written.error()};
    }
    return std::unique_ptr<StateLock>(new StateLock(fd, pid_file));
}

// The process id file goes while the lock is still held; after close() a successor could have
// written its own, and this would delete it.
StateLock::~StateLock() {
    ::unlink(pid_file_.c_str());
    ::close(fd_);
}

}  // namespace sandbox
