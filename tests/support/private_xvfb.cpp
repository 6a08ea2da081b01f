/*
 * Runs an X server as a child process and learns its display number through a pipe. start_x_server
 * prepares arguments and environment, forks, and blocks until the server reports its number or its
 * end of the pipe closes. stop_x_server ends and reaps the child, both after a failed start and
 * from the destructor of PrivateXvfb.
 */
#include "support/private_xvfb.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace snip::test {

pid_t start_x_server(std::vector<std::string> arguments,
                     const std::string& host,
                     std::string* display) {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const std::string fd = std::to_string(fds[1]);
    // With -displayfd the server picks a free display itself and writes its number to this
    // descriptor, which stays open across the exec.
    arguments.insert(arguments.end(), {"-displayfd", fd, "-nolisten", "tcp", "-noreset"});
    // Built before the fork: the child of a threaded process may only exec.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
        if (std::string(*variable).rfind("DISPLAY=", 0) != 0)
            environment.emplace_back(*variable);
    if (!host.empty())
        environment.push_back("DISPLAY=" + host);
    // These arrays point into the strings above, so arguments and environment must not change
    // between here and the exec.
    std::vector<char*> argv, envp;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        execvpe(argv[0], argv.data(), envp.data());
        // Reached only when the exec fails. _exit skips the exit handlers and stream buffers
        // copied from the parent, and the closing pipe tells the parent of the failure.
        _exit(127);
    }
    // Must come before the reading: while the parent held the write end open, a server that died
    // would never give end of file and the loop would hang.
    close(fds[1]);
    std::string number;
    char c;
    // The server sends "12\n" when it is ready, which gives the display ":12". If it ends first,
    // number stays empty.
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    close(fds[0]);
    if (number.empty()) {
        stop_x_server(pid);
        throw std::runtime_error(arguments.front() + " did not start");
    }
    *display = ":" + number;
    return pid;
}

void stop_x_server(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        // Waits until the server has really gone, and leaves no zombie behind.
        waitpid(pid, nullptr, 0);
    }
}

PrivateXvfb::PrivateXvfb(int width, int height) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_ = start_x_server({"Xvfb", "-screen", "0", screen}, "", &display_);
}

PrivateXvfb::~PrivateXvfb() {
    stop_x_server(pid_);
}

}  // namespace snip::test
