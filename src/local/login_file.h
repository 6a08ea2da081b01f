// The remembered login: the user name in CONFIG_FILE (readable by the user only), the password
// in the credential store under that user name.
// Both functions run on the UI thread and never fail to their caller; a failure becomes one
// debug line ("Load login error:" / "Save login error:") and, when loading, an empty result.
#pragma once

#include <string>

#include "local/credential_store.h"
#include "local/remembered_login.h"

namespace snip::local {

inline constexpr const char* CONFIG_FILE_NAME = ".mirelo_login.json";

// ~/.mirelo_login.json, looked up at each call.
std::string CONFIG_FILE();

RememberedLogin load_login(CredentialStore& store);
void save_login(CredentialStore& store, const std::string& email, const std::string& password);

// The file's exact bytes for a user name: {"email": "..."}, non-ASCII as \u escapes, no line end.
std::string login_file_text(const std::string& email);

// What the main window is given: the functions above over one credential store.
class RememberedLoginFile final : public LoginMemory {
public:
    explicit RememberedLoginFile(CredentialStore& store) : store_(store) {}
    RememberedLogin load_login() override { return local::load_login(store_); }
    void save_login(const std::string& email, const std::string& password) override {
        local::save_login(store_, email, password);
    }

private:
    CredentialStore& store_;
};

}  // namespace snip::local
