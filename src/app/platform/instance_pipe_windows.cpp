#include "app/platform/instance_pipe_windows.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/debug_log.h"
#include "base/platform/windows_user.h"

namespace snip::app {

namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::time_point NEVER = Clock::time_point::max();

constexpr DWORD LONGEST_LINE = 64;  // whoever else connects is not heard past this
constexpr char ANSWER[] = "ok\n";
constexpr DWORD ANSWER_SIZE = sizeof ANSWER - 1;
// A start sends its line at once; whoever does not is dropped. One start is heard at a time, so
// nobody holds the pipe longer than this (twice: its line, then its leaving).
constexpr auto LINE_LIMIT = std::chrono::seconds(2);
// A pipe that can't be made or a connection that fails is tried again after this.
constexpr DWORD PAUSE_MS = 250;

class Handle {
public:
    explicit Handle(HANDLE handle = nullptr)
        : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() {
        if (handle_)
            CloseHandle(handle_);
    }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HANDLE handle_;
};

std::wstring pipe_path(const std::wstring& stem) {
    return L"\\\\.\\pipe\\" + stem;
}

DWORD milliseconds_until(Clock::time_point deadline) {
    if (deadline == NEVER)
        return INFINITE;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return DWORD(std::clamp<long long>(left.count(), 0, 24 * 60 * 60 * 1000));
}

// Waits for an overlapped operation on `file` until `deadline`, or until `stop` (when given) is
// set; an operation still under way then is cancelled. The bytes moved, when it succeeded.
std::optional<DWORD> finish(HANDLE file,
                            OVERLAPPED* operation,
                            HANDLE stop,
                            Clock::time_point deadline) {
    const HANDLE events[] = {operation->hEvent, stop};
    const DWORD woke =
        WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, milliseconds_until(deadline));
    if (woke != WAIT_OBJECT_0)
        CancelIoEx(file, operation);
    // Waits for the cancellation too: the operation's buffer and event must outlive it.
    DWORD moved = 0;
    if (!GetOverlappedResult(file, operation, &moved, TRUE))
        return std::nullopt;
    return moved;
}

enum class Direction { Read, Write };

std::optional<DWORD> transfer(HANDLE file,
                              Direction direction,
                              void* buffer,
                              DWORD size,
                              HANDLE event,
                              HANDLE stop,
                              Clock::time_point deadline) {
    OVERLAPPED operation{};
    operation.hEvent = event;
    ResetEvent(event);
    const BOOL done = direction == Direction::Read
                          ? ReadFile(file, buffer, size, nullptr, &operation)
                          : WriteFile(file, buffer, size, nullptr, &operation);
    if (!done && GetLastError() != ERROR_IO_PENDING)
        return std::nullopt;
    return finish(file, &operation, stop, deadline);
}

// Only the user may open the pipe, only from this machine, and only one pipe of this name is
// this program's: whoever made one first (another user taking the name) is not listened beside.
Handle make_pipe(const std::wstring& path) {
    const LocalMemory descriptor = user_only_descriptor(L"GA");
    if (!descriptor)
        return Handle();
    SECURITY_ATTRIBUTES attributes{DWORD(sizeof attributes), descriptor.get(), FALSE};
    return Handle(CreateNamedPipeW(
        path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        LONGEST_LINE, LONGEST_LINE, 0, &attributes));
}

// The instance holding the claim may not listen yet, or may be hearing another start: it is
// tried until `deadline`.
Handle open_pipe(const std::wstring& path, Clock::time_point deadline) {
    for (;;) {
        // Identification only: the running one may learn who asks, not act as this process.
        Handle pipe(CreateFileW(
            path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe)
            return pipe;
        const DWORD error = GetLastError();
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) || Clock::now() >= deadline)
            return Handle();
        // A wait of 0 would mean the pipe's default wait.
        if (error == ERROR_PIPE_BUSY)
            WaitNamedPipeW(path.c_str(), std::clamp<DWORD>(milliseconds_until(deadline), 1, 250));
        else
            Sleep(20);
    }
}

// One try: true once the running one has answered.
bool handed(HANDLE pipe, HANDLE event, std::string line, Clock::time_point deadline) {
    // Only the user's own instance is told anything.
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe, &server))
        return false;
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
    if (!process || !runs_as_this_user(process.get()))
        return false;
    // Windows lets only the process the user last dealt with bring a window to the front: this
    // start hands its right to the running one, for its window or its snip.
    AllowSetForegroundWindow(server);
    if (transfer(pipe, Direction::Write, line.data(), DWORD(line.size()), event, nullptr,
                 deadline) != DWORD(line.size()))
        return false;
    // The answer says that the running one has read the request, not merely that it listens.
    std::string answer;
    char buffer[ANSWER_SIZE];
    while (answer.size() < ANSWER_SIZE) {
        const std::optional<DWORD> got =
            transfer(pipe, Direction::Read, buffer, DWORD(ANSWER_SIZE - answer.size()), event,
                     nullptr, deadline);
        if (!got || *got == 0)
            break;
        answer.append(buffer, *got);
    }
    return answer == ANSWER;
}

}  // namespace

std::wstring instance_pipe_stem() {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    wchar_t user[257] = {};
    DWORD length = 257;
    if (!GetUserNameW(user, &length))
        return {};
    return L"snip_app-" + std::wstring(user) + L"-" + std::to_wstring(session);
}

struct InstancePipe::Handles {
    std::wstring path;
    Handle mutex;
    Handle stop;   // set when the pipe stops hearing
    Handle event;  // of the operation under way
    Handle pipe;   // tried again by the thread while it can't be made
};

InstancePipe::InstancePipe(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

InstancePipe::~InstancePipe() {
    if (thread_.joinable()) {
        SetEvent(handles_->stop.get());
        thread_.join();
    }
    // The pipe goes before the claim: the next instance makes the pipe as its first.
    handles_->pipe = Handle();
    ReleaseMutex(handles_->mutex.get());
}

std::unique_ptr<InstancePipe> InstancePipe::claim(const std::wstring& stem, Claimed* claimed) {
    *claimed = Claimed::Failed;
    if (stem.empty())
        return nullptr;
    // Close-on-exec's counterpart: no handle here is inheritable, so a snip child never keeps the
    // claim after this process has gone.
    Handle mutex(CreateMutexW(nullptr, FALSE, (L"Local\\" + stem).c_str()));
    if (!mutex) {
        debug("Single instance: cannot make the mutex:", GetLastError());
        return nullptr;
    }
    // Owning the mutex, not merely making it, is the claim: a later start that has it open keeps
    // it in being, and an instance that was killed leaves it abandoned, which is free.
    const DWORD owned = WaitForSingleObject(mutex.get(), 0);
    if (owned == WAIT_TIMEOUT) {
        *claimed = Claimed::Another;
        return nullptr;
    }
    if (owned != WAIT_OBJECT_0 && owned != WAIT_ABANDONED) {
        debug("Single instance: cannot own the mutex:", GetLastError());
        return nullptr;
    }
    *claimed = Claimed::First;
    auto handles = std::make_unique<Handles>();
    handles->path = pipe_path(stem);
    handles->mutex = std::move(mutex);
    // Made at once, so that later starts find it while the program is still starting.
    handles->pipe = make_pipe(handles->path);
    handles->stop = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    handles->event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return std::unique_ptr<InstancePipe>(new InstancePipe(std::move(handles)));
}

void InstancePipe::listen(OnLine on_line) {
    if (thread_.joinable() || !handles_->stop || !handles_->event) {
        debug("Single instance: cannot listen");
        return;
    }
    thread_ = std::thread([this, on_line = std::move(on_line)] { serve(on_line); });
}

bool InstancePipe::stopping() const {
    return WaitForSingleObject(handles_->stop.get(), 0) != WAIT_TIMEOUT;
}

void InstancePipe::pause() const {
    WaitForSingleObject(handles_->stop.get(), PAUSE_MS);
}

void InstancePipe::serve(const OnLine& on_line) {
    bool told = false;
    while (!stopping()) {
        if (!handles_->pipe)
            handles_->pipe = make_pipe(handles_->path);
        if (handles_->pipe) {
            hear_one(on_line);
            continue;
        }
        // Still the instance: later starts find the claim and say that nobody answered.
        if (!told)
            debug("Single instance: cannot make the pipe:", GetLastError());
        told = true;
        pause();
    }
}

void InstancePipe::hear_one(const OnLine& on_line) {
    const HANDLE pipe = handles_->pipe.get();
    const HANDLE stop = handles_->stop.get();
    const HANDLE event = handles_->event.get();
    OVERLAPPED connecting{};
    connecting.hEvent = event;
    ResetEvent(event);
    DWORD error = ConnectNamedPipe(pipe, &connecting) ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_IO_PENDING)
        error = finish(pipe, &connecting, stop, NEVER) ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_OPERATION_ABORTED)
        return;  // stopped
    if (error != ERROR_SUCCESS && error != ERROR_PIPE_CONNECTED) {
        DisconnectNamedPipe(pipe);
        // Gone before it was heard: no reason to wait for the next one.
        if (error != ERROR_NO_DATA) {
            debug("Single instance: cannot take a connection:", error);
            pause();
        }
        return;
    }

    std::string line;
    char buffer[LONGEST_LINE];
    const Clock::time_point deadline = Clock::now() + LINE_LIMIT;
    while (line.size() < LONGEST_LINE && (line.empty() || line.back() != '\n')) {
        const std::optional<DWORD> got =
            transfer(pipe, Direction::Read, buffer, DWORD(LONGEST_LINE - line.size()), event, stop,
                     deadline);
        if (!got || *got == 0)
            break;
        line.append(buffer, *got);
    }
    if (!stopping() && on_line(line)) {
        std::string answer = ANSWER;
        transfer(pipe, Direction::Write, answer.data(), ANSWER_SIZE, event, stop,
                 Clock::now() + LINE_LIMIT);
        // Disconnecting throws away what the start has not read yet: it is given its time to
        // read the answer and leave.
        char more;
        transfer(pipe, Direction::Read, &more, 1, event, stop, Clock::now() + LINE_LIMIT);
    }
    DisconnectNamedPipe(pipe);
}

bool hand_over_line(const std::wstring& stem,
                    const std::string& line,
                    std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    const std::wstring path = pipe_path(stem);
    const Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (stem.empty() || !event)
        return false;
    // A connection let go unheard (the running one was stopping, or gave up on a slow line) is
    // tried again.
    for (;;) {
        const Handle pipe = open_pipe(path, deadline);
        if (!pipe)
            return false;
        if (handed(pipe.get(), event.get(), line, deadline))
            return true;
        if (Clock::now() >= deadline)
            return false;
        Sleep(20);
    }
}

}  // namespace snip::app
