// The system's proxy on Windows is the user's Internet settings: the connection settings in the
// registry as Internet Options writes them, read back through WinHTTP.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/proxy.h"

namespace snip::test {
namespace {

const wchar_t* const CONNECTIONS =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t* const SETTINGS_VALUE = L"DefaultConnectionSettings";

// The flags of the connection settings: direct, a named proxy, a configuration script, detection.
constexpr DWORD DIRECT = 1, NAMED_PROXY = 2, SCRIPT = 4;

// The settings blob: a version, a counter, the flags, then the proxy list, the bypass list and the
// script's address, each a length and its ANSI characters.
std::vector<BYTE> connection_settings(DWORD flags,
                                      const std::string& proxies,
                                      const std::string& bypass,
                                      const std::string& script = {}) {
    std::vector<BYTE> blob;
    auto put = [&](DWORD value) {
        const BYTE* bytes = reinterpret_cast<const BYTE*>(&value);
        blob.insert(blob.end(), bytes, bytes + sizeof value);
    };
    put(0x46);
    put(1);
    put(flags);
    for (const std::string* text : {&proxies, &bypass, &script}) {
        put(static_cast<DWORD>(text->size()));
        blob.insert(blob.end(), text->begin(), text->end());
    }
    for (int i = 0; i < 8; ++i)
        put(0);
    return blob;
}

// Sets the user's connection settings for the test and puts back what was there.
class InternetSettings {
public:
    InternetSettings() {
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, CONNECTIONS, 0, nullptr, 0,
                                  KEY_READ | KEY_WRITE, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(key_, SETTINGS_VALUE, nullptr, &type, nullptr, &size) ==
            ERROR_SUCCESS) {
            saved_.emplace(size);
            RegQueryValueExW(key_, SETTINGS_VALUE, nullptr, &type, saved_->data(), &size);
            saved_type_ = type;
        }
    }
    ~InternetSettings() {
        if (saved_)
            RegSetValueExW(key_, SETTINGS_VALUE, 0, saved_type_, saved_->data(),
                           static_cast<DWORD>(saved_->size()));
        else
            RegDeleteValueW(key_, SETTINGS_VALUE);
        RegCloseKey(key_);
    }
    void set(const std::vector<BYTE>& blob) {
        ASSERT_EQ(RegSetValueExW(key_, SETTINGS_VALUE, 0, REG_BINARY, blob.data(),
                                 static_cast<DWORD>(blob.size())),
                  ERROR_SUCCESS);
    }

private:
    HKEY key_ = nullptr;
    std::optional<std::vector<BYTE>> saved_;
    DWORD saved_type_ = REG_BINARY;
};

TEST(SystemProxyWindows, TheUsersManualProxyAndItsExceptionsAreFollowed) {
    InternetSettings settings;
    settings.set(connection_settings(DIRECT | NAMED_PROXY,
                                     "http=127.0.0.1:8080;https=127.0.0.1:3128",
                                     "<local>;*.corp.example"));
    struct Case {
        std::string service_url, url;
    };
    const Case cases[] = {
        {"https://ocr.example.com", "http://127.0.0.1:3128"},
        {"https://intranet", ""},
        {"https://ocr.corp.example", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(service::system_proxy(c.service_url).route.url, c.url) << c.service_url;

    // The proxy is written down but turned off.
    settings.set(connection_settings(DIRECT, "127.0.0.1:3128", ""));
    EXPECT_TRUE(service::system_proxy("https://ocr.example.com").route.direct());
}

// A script that can't be had leaves the manual proxy of the same settings.
TEST(SystemProxyWindows, AScriptThatFailsFallsBackToTheManualProxy) {
    InternetSettings settings;
    settings.set(connection_settings(DIRECT | NAMED_PROXY | SCRIPT, "127.0.0.1:3128", "",
                                     "http://127.0.0.1:1/proxy.pac"));
    const service::ProxyLookup lookup = service::system_proxy("https://ocr.example.com");
    EXPECT_EQ(lookup.route.url, "http://127.0.0.1:3128");
    EXPECT_NE(lookup.problem.find("automatic"), std::string::npos) << lookup.problem;
}

}  // namespace
}  // namespace snip::test
