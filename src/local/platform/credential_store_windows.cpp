// The remembered passwords in Windows Credential Manager: one generic credential per user,
// named by keychain_key() as on every platform, holding the password's UTF-8 bytes. The
// calls are local and answer at once, so no thread or time limit is needed here.
#include <windows.h>
#include <wincred.h>

#include <string>
#include <vector>

#include "local/keychain_store.h"

namespace snip::local {
namespace {

// The first call measures and the second converts: "é" is two bytes in and one wchar_t out. Empty
// text returns early because MultiByteToWideChar fails on a zero length.
std::wstring wide(const std::string& text) {
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size);
    return out;
}

// The error's number, then the system's text for it as UTF-8, as in "Windows error 5: Access is
// denied."; the number stands alone when the system has no text.
std::string describe(DWORD error) {
    wchar_t* message = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a pointer to memory it allocates, hence
    // the cast of the pointer's address; LocalFree below releases it.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = "Windows error " + std::to_string(error);
    if (length > 0 && message) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length),
                                             nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), utf8.data(), size,
                                nullptr, nullptr);
        // System messages end in a line break, which would split the caller's message.
        while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' '))
            utf8.pop_back();
        text += ": " + utf8;
    }
    if (message)
        LocalFree(message);
    return text;
}

}  // namespace

std::string keychain_key(const std::string& service, const std::string& user) {
    return service + "/" + user;
}

// Reading and writing both go through target(), so they address the same credential: service
// "snip" and user "an" give "snip/an".
struct KeychainStore::Impl {
    std::string service;

    std::wstring target(const std::string& user) const {
        return wide(keychain_key(service, user));
    }
};

KeychainStore::KeychainStore(std::string service, std::chrono::milliseconds)
    : impl_(std::make_unique<Impl>(Impl{std::move(service)})) {}

// Defaulted here, where Impl is complete, because destroying the unique_ptr needs the full type.
KeychainStore::~KeychainStore() = default;

// An absent credential is a successful result holding no password, distinct from a Failure.
Result<std::optional<std::string>> KeychainStore::read_password(const std::string& user) {
    const std::wstring target = impl_->target(user);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NOT_FOUND)
            return std::optional<std::string>();
        return Failure{"Credential Manager: " + describe(error)};
    }
    std::string password(reinterpret_cast<const char*>(credential->CredentialBlob),
                         credential->CredentialBlobSize);
    // Windows allocated this buffer, so it is wiped before CredFree releases it; the pointer is
    // invalid afterwards.
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return std::optional<std::string>(std::move(password));
}

// CredWriteW replaces a credential of the same target and type, so this both adds and changes a
// password. CREDENTIALW takes non-const pointers, hence the mutable local strings, which must
// outlive the call.
Status KeychainStore::write_password(const std::string& user, const std::string& password) {
    std::wstring target = impl_->target(user);
    std::wstring user_name = wide(user);
    std::vector<BYTE> blob(password.begin(), password.end());
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user_name.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    const BOOL written = CredWriteW(&credential, 0);
    // Fetched before the wipe, since a later call may overwrite the thread's last error.
    const DWORD error = written ? 0 : GetLastError();
    SecureZeroMemory(blob.data(), blob.size());
    if (!written)
        return Failure{"Credential Manager: " + describe(error)};
    return Done{};
}

}  // namespace snip::local
