/*
 * Converts a UTF-8 path to UTF-16 and has the Windows shell open it, ignoring the shell's result.
 */
#include "app/platform/open_document.h"

// windows.h first: shellapi.h relies on what it defines.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace snip::app {

void open_document(const std::string& path) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    // Zero covers both an empty path and a failed conversion; neither reaches the shell.
    if (length <= 0)
        return;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(),
                        length);
    ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace snip::app
