// The accounts file: made with the demo account on first start, passwords only as salted PBKDF2
// hashes, page quota kept across restarts, and a broken file refused without being overwritten.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "accounts.h"
#include "state_folder.h"

namespace sandbox {
namespace {

constexpr int FAST = 1000;  // PBKDF2 iterations for accounts that tests add

// Each test gets a fresh folder with no accounts file in it, removed when the test ends.
class AccountsTest : public ::testing::Test {
protected:
    // Declared before path_, which is built from it: members are initialised in the order of
    // declaration.
    PrivateTempFolder folder_{"/tmp"};
    std::string path_ = folder_.file("accounts.json");

    std::string file_text() { return read_file(path_, 1 << 20).value(); }
};

TEST_F(AccountsTest, FirstStartMakesTheDemoAccountAndKeepsNoPassword) {
    // Starts as the opposite of the expected value, so the check proves that open() set it;
    // created_again below does the same with true.
    bool created = false;
    auto accounts = Accounts::open(path_, &created);
    ASSERT_TRUE(accounts.ok()) << accounts.error();
    EXPECT_TRUE(created);

    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(file_text().find(DEMO_PASSWORD), std::string::npos);

    Accounts& a = *accounts.value();
    EXPECT_TRUE(a.verify(DEMO_USERNAME, DEMO_PASSWORD));
    // A password with one character too many, an empty one, and the right one under an unknown
    // username are each refused.
    EXPECT_FALSE(a.verify(DEMO_USERNAME, std::string(DEMO_PASSWORD) + "x"));
    EXPECT_FALSE(a.verify(DEMO_USERNAME, ""));
    EXPECT_FALSE(a.verify("0999999999", DEMO_PASSWORD));
    // Stops the test here if the account has no quota, since the next lines dereference it.
    ASSERT_TRUE(a.quota(DEMO_USERNAME));
    EXPECT_EQ(a.quota(DEMO_USERNAME)->used_total, 0);
    EXPECT_EQ(a.quota(DEMO_USERNAME)->max_total_pages, DEMO_MAX_PAGES);

    bool created_again = true;
    // Opened on the file that the first open() wrote: it must load the demo account from there and
    // not report making it again.
    auto reopened = Accounts::open(path_, &created_again);
    ASSERT_TRUE(reopened.ok());
    EXPECT_FALSE(created_again);
    EXPECT_TRUE(reopened.value()->verify(DEMO_USERNAME, DEMO_PASSWORD));
}

// Two accounts share one password, so equal salts or hashes in the file would show that they do.
TEST_F(AccountsTest, SamePasswordGetsItsOwnSaltAndHash) {
    auto accounts = Accounts::open(path_);
    ASSERT_TRUE(accounts.ok());
    ASSERT_TRUE(accounts.value()->add("0911111111", "bí mật", 10, FAST).ok());
    ASSERT_TRUE(accounts.value()->add("0922222222", "bí mật", 10, FAST).ok());
    // The username is taken, so the add is refused even with another password.
    EXPECT_FALSE(accounts.value()->add("0911111111", "khác", 10, FAST).ok());

    const auto file = nlohmann::json::parse(file_text());
    std::map<std::string, nlohmann::json> records;
    for (const auto& entry : file["accounts"])
        records[entry["username"]] = entry["password"];
    // The demo account and the two added ones; the refused add left no record of its own.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(records["0911111111"]["salt"], records["0922222222"]["salt"]);
    EXPECT_NE(records["0911111111"]["hash"], records["0922222222"]["hash"]);
    EXPECT_EQ(file_text().find("bí mật"), std::string::npos);
    EXPECT_TRUE(accounts.value()->verify("0922222222", "bí mật"));
}

// Follows an account of 3 pages: 2 set aside leave 1, so 2 more are refused; once released, all 3
// can be set aside and charged.
TEST_F(AccountsTest, PagesAreSetAsideChargedAndKeptAcrossRestarts) {
    {
        auto accounts = Accounts::open(path_);
        ASSERT_TRUE(accounts.ok());
        Accounts& a = *accounts.value();
        ASSERT_TRUE(a.add("0911111111", "pw", 3, FAST).ok());
        EXPECT_TRUE(a.reserve("0911111111", 2));
        EXPECT_FALSE(a.reserve("0911111111", 2))
            << "only one page is left beside the two set aside";
        a.release("0911111111", 2);
        EXPECT_TRUE(a.reserve("0911111111", 3));
        ASSERT_TRUE(a.charge("0911111111", 3).ok());
        // An unknown account is refused even for 0 pages, which a known one with nothing left may
        // still reserve, as the end of this test shows.
        EXPECT_FALSE(a.reserve("nobody", 0));
    }
    // The first Accounts object is gone by now, so the 3 used pages can only come from the file.
    auto reopened = Accounts::open(path_);
    ASSERT_TRUE(reopened.ok());
    const auto quota = reopened.value()->quota("0911111111");
    ASSERT_TRUE(quota);
    EXPECT_EQ(quota->used_total, 3);
    EXPECT_EQ(quota->remaining_total(), 0);
    // With 3 of 3 pages used, 1 more doesn't fit, while 0 does.
    EXPECT_FALSE(reopened.value()->reserve("0911111111", 1));
    EXPECT_TRUE(reopened.value()->reserve("0911111111", 0));
}

TEST_F(AccountsTest, BrokenFileIsRefusedAndLeftAsItIs) {
    // A well-formed password record, with a hex salt and a hash of 64 hex digits (32 bytes, as
    // SHA-256 gives). The cases that use it are thus broken by their other fields alone.
    const std::string good_password =
        R"({"algorithm":"pbkdf2-sha256","iterations":1000,"salt":"00ff","hash":")" +
        std::string(64, 'a') + R"("})";
    // Goes from the outside in: text that isn't JSON, a wrong top-level type, accounts that aren't
    // a list, a missing password, a negative page limit, an empty username, another algorithm, a
    // salt with a digit that isn't hex ("0g"), and one username listed twice.
    const std::string broken[] = {
        "not json",
        "[]",
        R"({"accounts": {}})",
        R"({"accounts": [{"username": "u", "max_total_pages": 1, "used_total": 0}]})",
        R"({"accounts": [{"username": "u", "password": )" + good_password +
            R"(, "max_total_pages": -1, "used_total": 0}]})",
        R"({"accounts": [{"username": "", "password": )" + good_password +
            R"(, "max_total_pages": 1, "used_total": 0}]})",
        R"({"accounts": [{"username": "u", "password": {"algorithm":"md5","iterations":1,"salt":"00","hash":"00"}, "max_total_pages": 1, "used_total": 0}]})",
        R"({"accounts": [{"username": "u", "password": {"algorithm":"pbkdf2-sha256","iterations":1000,"salt":"0g","hash":")" +
            std::string(64, 'a') + R"("}, "max_total_pages": 1, "used_total": 0}]})",
        R"({"accounts": [{"username": "u", "password": )" + good_password +
            R"(, "max_total_pages": 1, "used_total": 0}, {"username": "u", "password": )" +
            good_password + R"(, "max_total_pages": 1, "used_total": 0}]})",
    };
    for (const std::string& text : broken) {
        // Replaces the previous case's file, so each text is tried alone at the same path.
        ASSERT_TRUE(write_private_file(path_, text).ok());
        auto accounts = Accounts::open(path_);
        EXPECT_FALSE(accounts.ok()) << text;
        // The message must name the file, so that whoever starts the sandbox knows which one to
        // repair.
        EXPECT_NE(accounts.error().find(path_), std::string::npos);
        // Compared byte for byte: starting over with a new demo account here would wipe out every
        // account and its used pages.
        EXPECT_EQ(file_text(), text);
    }
}

}  // namespace
}  // namespace sandbox
