// The real credential store: QtKeychain talking to a fresh gnome-keyring over a private D-Bus
// session (see with_keyring.sh). Everything runs on the main thread of a QApplication whose
// event loop never runs, as in the window's constructor.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/debug_log.h"
#include "keychain_environment.h"
#include "local/keychain_store.h"
#include "local/login_file.h"

namespace fs = std::filesystem;
using snip::local::KeychainStore;

namespace {

using Text = std::optional<std::string>;
constexpr const char* TEST_SERVICE = "snip tests";

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class KeychainStoreTest : public ::testing::Test {
protected:
    void SetUp() override { SNIP_REQUIRE_TEST_KEYRING("keyring"); }
};

TEST_F(KeychainStoreTest, ReadsNoEntryThenWhatWasWrittenThenItsReplacement) {
    KeychainStore store(TEST_SERVICE);
    const auto none = store.read_password("0901234567");
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(none.value(), std::nullopt);

    ASSERT_TRUE(store.write_password("0901234567", "first").ok());
    EXPECT_EQ(store.read_password("0901234567").value(), Text("first"));

    const std::string second = "mật khẩu 2 ✓";
    ASSERT_TRUE(store.write_password("0901234567", second).ok());
    EXPECT_EQ(store.read_password("0901234567").value(), Text(second));
    EXPECT_EQ(KeychainStore(TEST_SERVICE).read_password("0901234567").value(), Text(second))
        << "a new store object, as after a restart, finds it";
}

// Each user name has an entry of its own: writing one user's password never changes what
// another's name reads, so a late write can't pair a name with a stranger's password.
TEST_F(KeychainStoreTest, EachUserNameHasItsOwnEntry) {
    KeychainStore store(TEST_SERVICE);
    ASSERT_TRUE(store.write_password("0901111111", "first's").ok());
    ASSERT_TRUE(store.write_password("Nguyễn Văn A", "second's").ok());
    EXPECT_EQ(store.read_password("0901111111").value(), Text("first's"));
    EXPECT_EQ(store.read_password("Nguyễn Văn A").value(), Text("second's"));
    EXPECT_EQ(store.read_password("0903333333").value(), std::nullopt);
    EXPECT_EQ(KeychainStore("another program").read_password("0901111111").value(), std::nullopt)
        << "the service's name is part of the entry";
}

TEST_F(KeychainStoreTest, RememberedLoginKeepsThePasswordOutOfEveryFile) {
    const std::string canary = "Canary-Password-7f3a9c";
    KeychainStore store;  // the service name and key the program uses
    snip::local::save_login(store, "0901234567", canary);

    EXPECT_EQ(contents(snip::local::CONFIG_FILE()), R"({"email": "0901234567"})");
    const auto login = snip::local::load_login(store);
    EXPECT_EQ(login.email, Text("0901234567"));
    EXPECT_EQ(login.password, Text(canary));

    // No plaintext copy anywhere the session could write: not in UTF-8, UTF-16 or base64.
    const QString text = QString::fromStdString(canary);
    const std::string utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    const std::string base64 = QByteArray::fromStdString(canary).toBase64().toStdString();
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(snip::test::test_root())) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        const std::string bytes = contents(entry.path());
        for (const std::string& form : {canary, utf16, base64})
            EXPECT_EQ(bytes.find(form), std::string::npos) << entry.path();
    }
    EXPECT_GE(files, 2) << "the login file and the keyring were both written";
}

}  // namespace
