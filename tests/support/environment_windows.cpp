// The C runtime's wide environment: _wputenv_s changes the process's environment block as well,
// which is where the program (Qt, the Windows API) reads it.
#include <stdlib.h>
#include <windows.h>

#include <stdexcept>

#include "support/environment.h"

namespace snip::test {
namespace {

std::wstring wide(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                            size);
    return out;
}

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back();  // the terminating NUL
    return out;
}

}  // namespace

const char* const HOME_VARIABLE = "USERPROFILE";

std::optional<std::string> environment_variable(const std::string& name) {
    const wchar_t* value = _wgetenv(wide(name).c_str());
    return value ? std::optional<std::string>(utf8(value)) : std::nullopt;
}

void set_environment_variable(const std::string& name, const std::string& value) {
    // An empty value would remove the variable on Windows; no test needs one.
    if (value.empty())
        throw std::invalid_argument("Windows has no empty environment variables: " + name);
    if (_wputenv_s(wide(name).c_str(), wide(value).c_str()) != 0)
        throw std::runtime_error("_wputenv_s failed: " + name);
}

void unset_environment_variable(const std::string& name) {
    if (_wputenv_s(wide(name).c_str(), L"") != 0)
        throw std::runtime_error("_wputenv_s failed: " + name);
}

}  // namespace snip::test
