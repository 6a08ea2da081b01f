#include "app/platform/dpi_awareness.h"

#include <windows.h>

namespace snip::app {

namespace {

template <typename Function>
Function find(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, which older SDK headers lack.
const HANDLE PER_MONITOR_AWARE_V2 = reinterpret_cast<HANDLE>(-4);

}  // namespace

// The manifest (snip_app.manifest) declares per-monitor awareness before any code runs; this
// asks again where a manifest was not read, e.g. a copy of the executable without it. The mode
// is the process's for good once set: a system-aware process gets monitors of another scale
// stretched and their coordinates scaled, so the overlay would grab the wrong pixels there.
void declare_dpi_aware() {
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    if (!user32)
        return;
    // Windows 10 1703 and later. It fails harmlessly when the manifest has set the mode.
    using SetContext = BOOL(WINAPI*)(HANDLE);
    if (auto set_context = find<SetContext>(user32, "SetProcessDpiAwarenessContext")) {
        set_context(PER_MONITOR_AWARE_V2);
        return;
    }
    // Older Windows without per-monitor v2: system awareness, unless the manifest has given
    // per-monitor (v1) awareness already, which this call then leaves as it is.
    using SetAware = BOOL(WINAPI*)();
    if (auto set_aware = find<SetAware>(user32, "SetProcessDPIAware"))
        set_aware();
}

}  // namespace snip::app
