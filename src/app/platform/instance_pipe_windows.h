// The channel between starts of the program on Windows, in Win32 alone: a mutex in the session's
// namespace claims the instance for the life of the process, and a named pipe that only the user
// may open carries the later starts' lines.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace snip::app {

// "snip_app-<user>-<session>": pipe names are shared by the whole machine, so both the user and
// the logon session are part of it. Empty when the user's name can't be had.
std::wstring instance_pipe_stem();

class InstancePipe {
public:
    enum class Claimed {
        First,    // the result holds the claim
        Another,  // a running process of the user's session holds it
        Failed,   // no claim can be made at all
    };
    // A line heard from a later start, called from the pipe's own thread: true when it was a
    // request, which the start is then told.
    using OnLine = std::function<bool(const std::string& line)>;

    static std::unique_ptr<InstancePipe> claim(const std::wstring& stem, Claimed* claimed);

    // Stops hearing, and lets the claim go once the pipe is closed.
    ~InstancePipe();
    InstancePipe(const InstancePipe&) = delete;
    InstancePipe& operator=(const InstancePipe&) = delete;

    // Hears later starts on a thread of its own from now on, one at a time.
    void listen(OnLine on_line);

private:
    struct Handles;
    explicit InstancePipe(std::unique_ptr<Handles> handles);
    void serve(const OnLine& on_line);
    void hear_one(const OnLine& on_line);
    bool stopping() const;
    void pause() const;

    std::unique_ptr<Handles> handles_;
    std::thread thread_;
};

// Hands `line` to the instance `stem`, waiting up to `limit` for it to listen and say "ok".
bool hand_over_line(const std::wstring& stem,
                    const std::string& line,
                    std::chrono::milliseconds limit);

}  // namespace snip::app
