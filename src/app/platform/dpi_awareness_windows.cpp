#include "app/platform/dpi_awareness.h"

#include <windows.h>

namespace snip::app {

void declare_dpi_aware() {
    using SetAware = BOOL(WINAPI*)();
    if (HMODULE user32 = LoadLibraryW(L"user32.dll")) {
        if (auto set_aware = reinterpret_cast<SetAware>(
                reinterpret_cast<void (*)()>(GetProcAddress(user32, "SetProcessDPIAware"))))
            set_aware();
    }
}

}  // namespace snip::app
