// The remembered passwords in the real Windows Credential Manager. Each test works under a
// service name of its own and removes the entries it made, so nothing of the user's is touched.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "local/keychain_store.h"

namespace {

using snip::local::keychain_key;
using snip::local::KeychainStore;
using Password = std::optional<std::string>;

std::wstring wide(const std::string& utf8) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

class CredentialManagerTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& user : users_)
            CredDeleteW(wide(keychain_key(service_, user)).c_str(), CRED_TYPE_GENERIC, 0);
    }

    // A store under this test's own service name; `user` is remembered for the clean-up.
    KeychainStore store() { return KeychainStore(service_); }
    std::string user(std::string name) {
        users_.push_back(name);
        return name;
    }

    Password read(KeychainStore& from, const std::string& name) {
        const auto read = from.read_password(name);
        EXPECT_TRUE(read.ok()) << read.error();
        return read.ok() ? read.value() : Password("<failed>");
    }
    void write(KeychainStore& to, const std::string& name, const std::string& password) {
        const auto written = to.write_password(name, password);
        EXPECT_TRUE(written.ok()) << written.error();
    }

    const std::string service_ = "Mirelo OCR test " + std::to_string(std::random_device()());

private:
    std::vector<std::string> users_;
};

TEST_F(CredentialManagerTest, MissingEntryReadsAsNone) {
    KeychainStore store = this->store();
    EXPECT_EQ(read(store, user("0901234567")), std::nullopt);
}

TEST_F(CredentialManagerTest, EveryUserReadsBackTheirOwnPassword) {
    const std::vector<std::pair<std::string, std::string>> entries = {
        {user("0901234567"), "secret"},
        {user("Nguyễn Văn Ánh"), "mật khẩu của tôi"},
        {user("an.user+ocr@example.com"), "p@ss word;\"quoted\"\\"},
        {user("😀 emoji"), std::string("with\0nul", 8)},
        {user("no password"), ""},
        {user("long"), std::string(2048, 'x')},
    };
    KeychainStore writer = store();
    for (const auto& [name, password] : entries)
        write(writer, name, password);
    // Read back only after every write, by another store object, as the next start would.
    KeychainStore reader = store();
    for (const auto& [name, password] : entries)
        EXPECT_EQ(read(reader, name), Password(password)) << name;
}

TEST_F(CredentialManagerTest, ANewPasswordReplacesTheEarlierOne) {
    KeychainStore store = this->store();
    const std::string name = user("0901234567");
    write(store, name, "first");
    write(store, name, "second");
    EXPECT_EQ(read(store, name), Password("second"));
}

TEST_F(CredentialManagerTest, AnotherServicesEntryIsNotRead) {
    KeychainStore mine = store();
    const std::string name = user("0901234567");
    write(mine, name, "mine");
    KeychainStore other(service_ + " other");
    EXPECT_EQ(read(other, name), std::nullopt);
}

// Another program, or another version of this one, finds the entry under keychain_key() as a
// generic credential holding the user name and the password's UTF-8 bytes.
TEST_F(CredentialManagerTest, TheEntryIsAGenericCredentialNamedByItsKey) {
    KeychainStore store = this->store();
    const std::string name = user("Trần Thị B");
    write(store, name, "mật khẩu");

    PCREDENTIALW credential = nullptr;
    ASSERT_TRUE(
        CredReadW(wide(keychain_key(service_, name)).c_str(), CRED_TYPE_GENERIC, 0, &credential))
        << GetLastError();
    EXPECT_EQ(std::wstring(credential->UserName), wide(name));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(credential->CredentialBlob),
                          credential->CredentialBlobSize),
              "mật khẩu");
    CredFree(credential);
}

}  // namespace
