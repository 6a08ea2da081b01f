#include "base/platform/private_file.h"

#include <fcntl.h>
#include <io.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

namespace snip {
namespace {

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

std::wstring widen(const std::string& utf8) {
    if (utf8.empty() || utf8.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(utf8.size());
    const int size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), size);
    return wide;
}

// A security descriptor whose DACL allows the user running the program everything and nobody
// else anything, and takes nothing from the folder's inheritable entries.
LocalMemory user_only_descriptor() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const bool known = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!known)
        return nullptr;

    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
        return nullptr;
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return nullptr;
    return LocalMemory(descriptor);
}

}  // namespace

std::FILE* open_private_for_append(const std::string& path) {
    const std::wstring wide_path = widen(path);
    const LocalMemory descriptor = user_only_descriptor();
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (wide_path.empty() || !descriptor ||
        !GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) || !present)
        return nullptr;

    SECURITY_ATTRIBUTES attributes{static_cast<DWORD>(sizeof attributes), descriptor.get(), FALSE};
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
