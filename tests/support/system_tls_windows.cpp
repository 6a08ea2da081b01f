/*
 * Recognises Wine by an export that its ntdll.dll has, and returns a sentence saying why
 * certificate checks are missing there, or an empty string on Windows.
 */
#include <windows.h>

#include "support/system_tls.h"

namespace snip::test {

std::string system_certificate_checks_unavailable() {
    using Version = const char*(CDECL*)();
    // Each Windows process has ntdll.dll loaded already, so nothing is loaded or freed here.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto wine_version = ntdll ? reinterpret_cast<Version>(reinterpret_cast<void (*)()>(
                                          GetProcAddress(ntdll, "wine_get_version")))
                                    : nullptr;
    if (!wine_version)
        return {};  // Windows' own Schannel checks the chain against the ROOT store
    return std::string("Wine ") + wine_version() +
           ": its Schannel does not check the server's certificate by itself";
}

}  // namespace snip::test
