#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "snip/platform/child_process.h"

namespace snip::overlay {

namespace {

#ifndef CLOSE_RANGE_CLOEXEC
constexpr unsigned CLOSE_RANGE_CLOEXEC = 1u << 2;
#endif

void close_on_exec(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
        ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

// Without close_range (kernels before 5.11): the descriptors from /proc, read with the raw call
// because opendir allocates, which a child of a threaded process must not.
bool mark_listed_descriptors() {
    const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    alignas(8) char buffer[4096];
    for (;;) {
        const long bytes = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (bytes <= 0)
            break;
        for (long at = 0; at < bytes;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            int descriptor = 0;
            const char* digit = entry->d_name;
            for (; *digit >= '0' && *digit <= '9'; ++digit)
                descriptor = descriptor * 10 + (*digit - '0');
            if (*digit == '\0' && digit != entry->d_name && descriptor > 2 && descriptor != folder)
                close_on_exec(descriptor);
        }
    }
    ::close(folder);
    return true;
}

}  // namespace

// The flag is set in the child's own table, so the parent's descriptors stay as they are and no
// thread of the parent can open one in between: the child has only this thread. Qt's own pipe
// that reports a failed exec is close-on-exec already and keeps working until the exec.
bool prepare_started_child(std::int64_t parent) {
    // Tied to the thread that started the child, which waits for it; checked after, since the
    // parent may have ended before the call.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != static_cast<pid_t>(parent))
        return false;
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return true;
    if (mark_listed_descriptors())
        return true;
    rlimit limit{};
    const int highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < (1u << 20)
                            ? static_cast<int>(limit.rlim_cur)
                            : (1 << 20);
    for (int descriptor = 3; descriptor < highest; ++descriptor)
        close_on_exec(descriptor);
    return true;
}

// The death signal and the end of the child's input do it from inside.
void tie_child_to_this_process(std::int64_t) {}

}  // namespace snip::overlay
