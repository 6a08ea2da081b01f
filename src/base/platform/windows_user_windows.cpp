/*
 * Reads the user's SID from a process token, then compares it with another or writes it into an
 * SDDL string that Windows turns into a descriptor. The SID lies inside the returned buffer, so
 * that buffer must outlive its use.
 */
#include "base/platform/windows_user.h"

#include <string>

// After windows.h, which it needs.
#include <sddl.h>

namespace snip {

std::vector<unsigned char> process_user(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    // Fails by design, yet reports the bytes needed; if `size` stays 0, the second call is
    // skipped.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const bool known = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!known)
        return {};
    return user;
}

bool runs_as_this_user(HANDLE process) {
    const std::vector<unsigned char> theirs = process_user(process);
    const std::vector<unsigned char> ours = process_user(GetCurrentProcess());
    // An unreadable token on either side counts as a different user.
    return !theirs.empty() && !ours.empty() &&
           EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(ours.data())->User.Sid);
}

LocalMemory user_only_descriptor(const wchar_t* rights) {
    const std::vector<unsigned char> user = process_user(GetCurrentProcess());
    wchar_t* sid = nullptr;
    if (user.empty() ||
        !ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &sid))
        return nullptr;
    // With "FA" and S-1-5-18 this gives "D:P(A;;FA;;;S-1-5-18)"; P blocks inherited entries.
    const std::wstring sddl = L"D:P(A;;" + std::wstring(rights) + L";;;" + sid + L")";
    LocalFree(sid);

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return nullptr;
    return LocalMemory(descriptor);
}

}  // namespace snip
