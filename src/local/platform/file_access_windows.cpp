#include <QDir>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "local/platform/file_access.h"

namespace snip::local {
namespace {

std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length > 0 ? QString::fromWCharArray(text, static_cast<int>(length)).trimmed()
                                 : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return message.toStdString();
}

// What a reader holding the target open (or mapped) makes the rename answer: it passes.
bool held_by_another(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
           code == ERROR_LOCK_VIOLATION || code == ERROR_USER_MAPPED_FILE;
}

}  // namespace

void start_writing_out(const QFile&) {}

bool sync_to_disk(const QFile& file) {
    // Qt opens files with a Windows handle of its own that it doesn't hand out; the file's
    // cached data is flushed through any handle that may write to it.
    const HANDLE handle = CreateFileW(
        QDir::toNativeSeparators(file.fileName()).toStdWString().c_str(), GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool flushed = FlushFileBuffers(handle) != 0;
    CloseHandle(handle);
    return flushed;
}

Status rename_over(const QString& from, const QString& to) {
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    // Without POSIX rename semantics (Windows 10 1607 and later, and not on every file system)
    // an open target can't be replaced at all; readers of these files hold them for the time
    // of one read, so waiting a little, with growing pauses, lets the rename in.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (MoveFileExW(source.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return Done{};
        const DWORD code = GetLastError();
        if (!held_by_another(code) || std::chrono::steady_clock::now() >= give_up)
            return Failure{system_message(code) + ": " + to.toStdString()};
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

FileSnapshot::FileSnapshot(const QString& path) {
    const HANDLE handle = CreateFileW(
        QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    LARGE_INTEGER size{};
    bool read_all = GetFileSizeEx(handle, &size) != 0 && size.QuadPart >= 0;
    if (read_all) {
        // At the size the file has now, and on to its end if it grows meanwhile.
        copy_.resize(static_cast<std::size_t>(size.QuadPart) + 1);
        std::size_t filled = 0;
        for (;;) {
            if (filled == copy_.size())
                copy_.resize(2 * copy_.size());
            const DWORD want = static_cast<DWORD>(
                std::min<std::size_t>(copy_.size() - filled, std::size_t{1} << 30));
            DWORD got = 0;
            if (!ReadFile(handle, copy_.data() + filled, want, &got, nullptr)) {
                read_all = false;
                break;
            }
            if (got == 0)
                break;
            filled += got;
        }
        copy_.resize(filled);
    }
    CloseHandle(handle);
    if (!read_all) {
        copy_.clear();
        return;
    }
    bytes_ = copy_;
    ok_ = true;
}

FileSnapshot::~FileSnapshot() = default;

}  // namespace snip::local
