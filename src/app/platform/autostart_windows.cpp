// The per-user Run value of Windows. The installer writes and removes the same value
// (scripts/windows/installer.nsi), so that its finish page and the settings agree.
#include <windows.h>

#include <string>

#include "app/autostart.h"

namespace snip::app {
namespace {

const wchar_t* const RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const VALUE_NAME = L"snip_app";

std::string utf8(const std::wstring& text) {
    // WideCharToMultiByte fails on a length of zero, so empty text never reaches it.
    if (text.empty())
        return {};
    // Called twice: without a buffer it returns the byte count, then it fills a string of that
    // size. The explicit length keeps a terminator out of the count.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                            size, nullptr, nullptr);
    return bytes;
}

std::string system_message(LSTATUS code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so LocalFree has to release it. IGNORE_INSERTS leaves placeholders such as %1
    // alone, as no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // A code without a system text still says something: 5 would give "error 5". `text` is then
    // still null, which LocalFree accepts.
    std::wstring said = length ? std::wstring(text, length) : L"error " + std::to_wstring(code);
    LocalFree(text);
    // System messages end in a line break, which would split the sentence they are appended to.
    while (!said.empty() && (said.back() == L'\n' || said.back() == L'\r' || said.back() == L' '))
        said.pop_back();
    return utf8(said);
}

// The full path of this executable, however long.
std::wstring own_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0)
            return {};
        // A path that was cut returns the full buffer size, so only a smaller count, which leaves
        // out the terminator, means the whole path fitted.
        if (got < path.size()) {
            path.resize(got);
            return path;
        }
        // Doubling from 260 gives 520, 1040 and so on up to 33280, the last size tried before
        // giving up with an empty path.
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
}

}  // namespace

local::Status enable_autostart() {
    const std::wstring path = own_path();
    if (path.empty())
        return local::Failure{"Không biết đường dẫn của chương trình."};
    // Quoted: the folder may have blanks in it, and Windows would otherwise start the first word.
    const std::wstring command = L"\"" + path + L"\" --background";
    HKEY key = nullptr;
    // Opens the key, or creates it where it does not exist yet.
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return local::Failure{"Không mở được khóa Run của Windows: " + system_message(status)};
    // The size is in bytes and includes the terminator: 30 characters make 62 bytes.
    status =
        RegSetValueExW(key, VALUE_NAME, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return local::Failure{"Không ghi được khóa Run của Windows: " + system_message(status)};
    return local::Done{};
}

local::Status disable_autostart() {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key);
    // Without the key there is no value to remove, so this counts as done.
    if (status == ERROR_FILE_NOT_FOUND)
        return local::Done{};
    if (status != ERROR_SUCCESS)
        return local::Failure{"Không mở được khóa Run của Windows: " + system_message(status)};
    status = RegDeleteValueW(key, VALUE_NAME);
    RegCloseKey(key);
    // A value already gone is success too, so disabling twice does no harm.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return local::Failure{"Không xóa được khóa Run của Windows: " + system_message(status)};
    return local::Done{};
}

bool autostart_enabled() {
    // Asks only whether a string value is there; its command is not read.
    return RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME, RRF_RT_REG_SZ, nullptr, nullptr,
                        nullptr) == ERROR_SUCCESS;
}

}  // namespace snip::app
