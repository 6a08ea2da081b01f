// The remembered passwords, one entry per user name, in the platform's credential store: Windows
// Credential Manager directly (platform/credential_store_windows.cpp, calls that answer at once),
// and everywhere else through QtKeychain: the macOS Keychain, the Secret Service
// (gnome-keyring, KWallet) on Linux. Never falls back to a plaintext file.
//
// QtKeychain works asynchronously and needs a running event loop. The jobs run on a private
// thread with its own loop, shared by all store objects; the caller (the UI thread, possibly
// before its own loop runs) blocks for at most `wait` and processes no events meanwhile, so
// nothing else can run in between. A store that doesn't answer in time counts as failed.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "local/credential_store.h"

namespace snip::local {

inline constexpr const char* KEYCHAIN_SERVICE = "Mirelo OCR desktop client";
inline constexpr std::chrono::milliseconds KEYCHAIN_WAIT{3000};

// The entry's key for a user name. Windows names an entry by its key alone, so the key carries
// the service's name too.
std::string keychain_key(const std::string& service, const std::string& user);

class KeychainStore final : public CredentialStore {
public:
    explicit KeychainStore(std::string service = KEYCHAIN_SERVICE,
                           std::chrono::milliseconds wait = KEYCHAIN_WAIT);
    ~KeychainStore() override;

    Result<std::optional<std::string>> read_password(const std::string& user) override;
    Status write_password(const std::string& user, const std::string& password) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace snip::local
