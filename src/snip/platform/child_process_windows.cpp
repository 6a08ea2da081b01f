#include <windows.h>

#include "snip/platform/child_process.h"

namespace snip::overlay {

namespace {

// One job for the process's life, never closed by hand: the system closes its last handle when
// this process ends, however it ends, and the job then ends every child in it.
HANDLE children_job() {
    static HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (!created)
            return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
            CloseHandle(created);
            return HANDLE(nullptr);
        }
        return created;
    }();
    return job;
}

}  // namespace

// Windows starts the child with CreateProcess, not fork: nothing of ours runs in it before the
// program does.
bool prepare_started_child(std::int64_t) {
    return true;
}

// The child runs a moment before it is in the job; it starts no process of its own meanwhile,
// and the end of its input ends it should this process end in that moment.
void tie_child_to_this_process(std::int64_t process_id) {
    HANDLE job = children_job();
    if (!job || process_id <= 0)
        return;
    HANDLE child =
        OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(process_id));
    if (!child)
        return;
    AssignProcessToJobObject(job, child);
    CloseHandle(child);
}

}  // namespace snip::overlay
