/*
 * Moves a file through the wide Windows API, so UTF-8 names don't depend on the code page, and
 * returns any failure as text.
 */
#include "app/platform/place_new_file.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

namespace snip::app {

// Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
std::string place_new_file(const std::string& from, const std::string& to) {
    const std::wstring source = std::filesystem::u8path(from).wstring();
    const std::wstring target = std::filesystem::u8path(to).wstring();
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        return {};
    // Read at once, before building the message can change it.
    const auto code = static_cast<int>(GetLastError());
    return "cannot create " + to + ": " + std::system_category().message(code);
}

}  // namespace snip::app
