// Windows: the system's proxy is the user's Internet settings. An automatic configuration
// (detection, or a script's address) is asked of WinHTTP for the service's address; when it finds
// nothing, or fails, the manual proxy of the same settings applies, and without one the
// connection is direct.
#include <windows.h>
#include <winhttp.h>

#include <string>

#include "service/proxy.h"

namespace snip::service {
namespace {

// Detection looks for a configuration on the network and downloads a script: each step bounded.
constexpr int AUTO_PROXY_STEP_MS = 5000;

std::wstring wide(const std::string& text) {
    if (text.empty())
        return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size);
    return out;
}

std::string utf8(const wchar_t* text) {
    if (!text || !*text)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

// Strings WinHTTP allocates are the caller's to free.
struct Owned {
    wchar_t* text = nullptr;
    ~Owned() {
        if (text)
            GlobalFree(text);
    }
};

// What an automatic configuration says for the address: a lookup with the route, or nothing when
// there is no automatic configuration or it could not be followed.
std::optional<ProxyLookup> automatic_proxy(const std::string& service_url,
                                           bool detect,
                                           const std::string& script,
                                           std::string& problem) {
    HINTERNET session = WinHttpOpen(L"snip_app", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) {
        problem = "WinHttpOpen failed: " + std::to_string(GetLastError());
        return std::nullopt;
    }
    WinHttpSetTimeouts(session, AUTO_PROXY_STEP_MS, AUTO_PROXY_STEP_MS, AUTO_PROXY_STEP_MS,
                       AUTO_PROXY_STEP_MS);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    const std::wstring script_url = wide(script);
    if (!script.empty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script_url.c_str();
    }
    if (detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    // A script on an intranet server may ask for the user's Windows login.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring url = wide(service_url);
    const BOOL found = WinHttpGetProxyForUrl(session, url.c_str(), &options, &info);
    const DWORD error = found ? 0 : GetLastError();
    WinHttpCloseHandle(session);
    Owned proxies{info.lpszProxy}, bypass{info.lpszProxyBypass};
    if (!found) {
        problem = "automatic proxy configuration failed: WinHTTP error " + std::to_string(error);
        return std::nullopt;
    }
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY)
        return ProxyLookup{};  // the configuration says: directly
    return proxy_from_windows_lists(service_url, utf8(proxies.text), utf8(bypass.text));
}

}  // namespace

ProxyLookup system_proxy(const std::string& service_url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings))
        return {{}, "the Internet settings could not be read: " + std::to_string(GetLastError())};
    Owned script{settings.lpszAutoConfigUrl}, proxies{settings.lpszProxy},
        bypass{settings.lpszProxyBypass};

    std::string problem;
    if (settings.fAutoDetect || script.text) {
        if (auto lookup = automatic_proxy(service_url, settings.fAutoDetect != FALSE,
                                          utf8(script.text), problem))
            return *lookup;
    }
    ProxyLookup manual =
        proxy_from_windows_lists(service_url, utf8(proxies.text), utf8(bypass.text));
    if (manual.problem.empty())
        manual.problem = problem;
    return manual;
}

}  // namespace snip::service
