/*
 * Starts a program with posix_spawn, then polls for its end so that a time limit or a stop flag
 * can kill it. run_child sets up the child's descriptors, borrows the caller's strings as argument
 * and environment arrays, and turns the wait status into a Result. The other two functions prepare
 * its input: find_program gives the absolute path it insists on, and own_environment copies the
 * variables of this process.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace sandbox {
namespace {

// The array ends in a null pointer, as exec needs, and points into `texts`, which must outlive it
// unchanged.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (const std::string& text : texts)
        list.push_back(const_cast<char*>(text.c_str()));
    list.push_back(nullptr);
    return list;
}

// Frees the action list on every return path. A copy would destroy the same list twice, so copying
// is off.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

Result<int> run_child(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment,
                      const std::string& output_file,
                      std::chrono::milliseconds time_limit,
                      const std::atomic<bool>* stop) {
    // posix_spawn doesn't search $PATH, and a relative path would depend on the current folder.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
        return Failure{"the program to run needs an absolute path"};
    // The child carries these out in order: descriptor 2 can copy 1 only once 1 is the output
    // file, and closing starts at 3 to spare the three just set.
    SpawnActions actions;
    // Every descriptor of the server (sockets included) stays out of the child.
    if (posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(actions.get(), 1, output_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600) != 0 ||
        posix_spawn_file_actions_adddup2(actions.get(), 1, 2) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) != 0)
        return Failure{"cannot prepare the child's descriptors"};

    std::vector<char*> arguments = pointers(argv);
    std::vector<char*> variables = pointers(environment);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), actions.get(), nullptr, arguments.data(),
                                    variables.data());
    // posix_spawn returns the error number itself and leaves errno out of it.
    if (spawned != 0)
        return Failure{"cannot start " + argv[0] + ": " + std::strerror(spawned)};

    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    int status = 0;
    for (;;) {
        // With WNOHANG the call returns 0 while the child still runs, which leads on to the checks
        // below.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return Failure{std::string("waiting for the child failed: ") + std::strerror(errno)};
        const bool stopping = stop && *stop;
        if (stopping || std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // The killed child must still be waited for, or it stays a zombie. Its status is
            // ignored: even if it ended just before the kill, the result is a failure.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (stopping)
                return Failure{argv[0] + " was stopped with the server"};
            return Failure{argv[0] + " ran longer than " +
                           std::to_string(time_limit.count() / 1000) + " s and was stopped"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status))
        return Failure{argv[0] + " was ended by signal " + std::to_string(WTERMSIG(status))};
    // A nonzero exit status is still an ok Result, so callers must check the value too.
    return WEXITSTATUS(status);
}

std::vector<std::string> own_environment() {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable)
        variables.emplace_back(*variable);
    return variables;
}

std::optional<std::string> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path && *path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // For "/usr/bin:/bin" the folders start at 0 and 9; then start becomes 14, past the size of
    // 13, and the loop ends.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        // Empty and relative entries are skipped, since they would mean the current folder and
        // give a path that run_child refuses.
        if (!folder.empty() && folder[0] == '/') {
            const std::string candidate = folder + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace sandbox
