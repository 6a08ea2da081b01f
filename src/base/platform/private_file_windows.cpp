/*
 * Builds the user-only descriptor first, then opens or creates the file with it, sets the same
 * DACL on the open handle, and wraps that handle as a C stream. Each wrapping step takes over
 * ownership, so a failure closes just the outermost layer reached.
 */
#include "base/platform/private_file.h"

#include <fcntl.h>
#include <io.h>

#include <climits>
#include <cstdint>
#include <string>

#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include "base/platform/windows_user.h"

namespace snip {
namespace {

// Empty also stands for failure: invalid UTF-8 or an oversized text ends up like an empty path,
// which the caller refuses.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty() || utf8.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(utf8.size());
    // Counts UTF-16 units without a terminator, since the length is explicit: "é.log" is 6 bytes
    // and gives 5.
    const int size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), size);
    return wide;
}

}  // namespace

std::FILE* open_private_for_append(const std::string& path) {
    const std::wstring wide_path = widen(path);
    // Must outlive `dacl`, which points into its memory.
    const LocalMemory descriptor = user_only_descriptor(L"FA");
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (wide_path.empty() || !descriptor ||
        !GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) || !present)
        return nullptr;

    SECURITY_ATTRIBUTES attributes{static_cast<DWORD>(sizeof attributes), descriptor.get(), FALSE};
    // WRITE_DAC is what lets SetSecurityInfo change the DACL through this handle.
    const HANDLE handle =
        CreateFileW(wide_path.c_str(), FILE_APPEND_DATA | READ_CONTROL | WRITE_DAC,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    // The attributes above apply to a new file only; a file that was already there gets the
    // same DACL here.
    if (SetSecurityInfo(handle, SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, dacl, nullptr) != ERROR_SUCCESS) {
        CloseHandle(handle);
        return nullptr;
    }

    // From here the descriptor owns the handle.
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_APPEND);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "ab");
    if (!file)
        _close(fd);  // closes the handle too
    return file;
}

}  // namespace snip
