// The remembered-login file as start-up reads it, with a credential store in memory. Whatever
// the file holds, loading gives a plain value; and a user name it yields, written back the way
// the program saves it, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "local/login_file.h"
#include "scratch.h"

using namespace snip::local;

namespace {

class MemoryStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> read_password(const std::string& user) override {
        if (user == "store-fails")
            return Failure{"the store is locked"};
        const auto found = passwords_.find(user);
        if (found == passwords_.end())
            return std::optional<std::string>();
        return std::optional<std::string>(found->second);
    }
    Status write_password(const std::string& user, const std::string& password) override {
        passwords_[user] = password;
        return Done{};
    }

private:
    std::map<std::string, std::string> passwords_{{"0900000001", "demo1234"},
                                                  {"người dùng", "mật khẩu"}};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The file lives in the home folder: point it at the scratch folder, never the real one.
    setenv("HOME", snip::fuzz::scratch_folder().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryStore store;
    const std::string path = CONFIG_FILE();
    snip::fuzz::write_file(path, data, size);
    const RememberedLogin login = load_login(store);
    if (login.email) {
        const std::string text = login_file_text(*login.email);
        snip::fuzz::write_file(path, reinterpret_cast<const std::uint8_t*>(text.data()),
                               text.size());
        if (load_login(store).email != login.email)
            std::abort();
    }
    return 0;
}
