/*
 * Checks the remembered login against a real file in a temporary home and an in-memory credential
 * store whose failures a test can switch on. A load takes the user name from the file, then asks
 * the store for that name's password and falls back to one in the file; a failure at either step
 * empties both fields and logs one line. A save writes the store first and the file second, and
 * tests pin that order from both sides. The last part saves the login file and the result cache
 * over files of differing access and compares the modes left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "local/login_file.h"
#include "local/result_cache.h"
#include "local_fixture.h"
#include "memory_credential_store.h"
#include "support/file_access.h"

namespace fs = std::filesystem;
using snip::local::CACHE_FILE;
using snip::local::CONFIG_FILE;
using snip::local::load_login;
using snip::local::save_login;
using snip::test::MemoryCredentialStore;
using snip::test::read_bytes;
using snip::test::write_bytes;

namespace {

using Text = std::optional<std::string>;

class LoginFileTest : public snip::test::LocalFixture {
protected:
    // Built from home_ rather than from CONFIG_FILE(), so the tests check the program's path
    // against one worked out separately. It doesn't follow move_home_to, which changes only the
    // environment.
    fs::path config() const { return home_ / ".mirelo_login.json"; }
};

TEST_F(LoginFileTest, ConfigFileIsTheDotFileInTheHomeFolderOfTheMoment) {
    EXPECT_EQ(fs::path(CONFIG_FILE()), config());
}

// The user name of the files below.
constexpr const char* USER = "0901234567";

// One row of the load table: the first four fields set the scene, the last three are what must
// come out. An empty optional means absent, which differs from an empty text: a file of "" exists
// and fails to parse.
struct LoadCase {
    const char* name;
    Text file;          // absent: no file at all
    Text stored;        // the credential entry of USER
    Text read_failure;  // the store can't be read
    Text email;         // expected
    Text password;      // expected
    bool logs_error;    // "Load login error: ..."
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

class LoadLoginTest : public LoginFileTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadLoginTest, FillsWhatTheFileAndStoreHold) {
    const LoadCase& c = GetParam();
    if (c.file)
        write_bytes(config(), *c.file);
    MemoryCredentialStore store;
    if (c.stored)
        store.passwords[USER] = *c.stored;
    store.read_failure = c.read_failure;

    const snip::local::RememberedLogin login = load_login(store);

    EXPECT_EQ(login.email, c.email);
    EXPECT_EQ(login.password, c.password);
    const auto errors = debug_lines_starting("Load login error: ");
    // Exactly one line for a failed load, so an error reported twice fails here as well.
    EXPECT_EQ(errors.size(), c.logs_error ? 1u : 0u);
    EXPECT_EQ(debug_lines().size(), errors.size()) << "no other debug line";
    // A row with a read failure also expects no user name, yet there the store was asked, so it is
    // left out of this check.
    if (!c.email && !c.read_failure) {
        EXPECT_EQ(store.reads, 0) << "without a user name the store is not consulted";
    }
}

// Several rows without a usable user name still have "secret" in the store, so a load that took a
// password without a name would show it. The lambda at the end turns the row's name into part of
// the test's name, where GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    LoadLoginTest,
    ::testing::Values(
        LoadCase{"NoFileEvenWithStoredPassword", {}, "secret", {}, {}, {}, false},
        LoadCase{"EmailOnlyNoEntry", R"({"email": "0901234567"})", {}, {}, "0901234567", {}, false},
        LoadCase{"EmailAndStoredPassword",
                 R"({"email": "0901234567"})",
                 "secret",
                 {},
                 "0901234567",
                 "secret",
                 false},
        LoadCase{"EarlierVersionWithPasswordNoEntry",
                 R"({"email": "0901234567", "password": "old"})",
                 {},
                 {},
                 "0901234567",
                 "old",
                 false},
        LoadCase{"StoredPasswordBeatsEarlierVersionsOne",
                 R"({"email": "0901234567", "password": "old"})",
                 "new",
                 {},
                 "0901234567",
                 "new",
                 false},
        LoadCase{"ObjectWithoutEmail", "{}", "secret", {}, {}, {}, false},
        LoadCase{"JsonList", R"(["0901234567"])", "secret", {}, {}, {}, true},
        LoadCase{"BareString", R"("0901234567")", "secret", {}, {}, {}, true},
        LoadCase{"NotJson", R"({"email": )", "secret", {}, {}, {}, true},
        LoadCase{"EmptyFile", "", "secret", {}, {}, {}, true},
        LoadCase{"EmailNotAText", R"({"email": 901234567})", {}, {}, {}, {}, true},
        LoadCase{"StoreUnreadable",
                 R"({"email": "0901234567", "password": "old"})",
                 {},
                 "locked",
                 {},
                 {},
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder under the file's name passes a check for existence but can't be read as a file. That
// must count as an error, unlike a missing file, which loads as empty without a debug line.
TEST_F(LoginFileTest, UnreadableFileIsALoadError) {
    fs::create_directory(config());  // exists, but no file to read
    MemoryCredentialStore store;
    const auto login = load_login(store);
    EXPECT_FALSE(login.email);
    EXPECT_FALSE(login.password);
    EXPECT_EQ(debug_lines_starting("Load login error: ").size(), 1u);
}

// Compares the complete list of debug lines, so the store's own words must arrive unchanged, once,
// and with nothing beside them.
TEST_F(LoginFileTest, StoreFailureDescriptionReachesTheDebugLine) {
    write_bytes(config(), R"({"email": "a"})");
    MemoryCredentialStore store;
    store.read_failure = "the keyring is locked";
    (void)load_login(store);
    EXPECT_EQ(debug_lines(), std::vector<std::string>{"Load login error: the keyring is locked"});
}

TEST_F(LoginFileTest, SaveWritesEmailOnlyAndThePasswordToTheStore) {
    MemoryCredentialStore store;
    save_login(store, "0901234567", "p@ss word");
    EXPECT_EQ(read_bytes(config()), R"({"email": "0901234567"})");
    // The whole map is compared: one entry, filed under the user name itself.
    EXPECT_EQ(store.passwords, (std::map<std::string, std::string>{{"0901234567", "p@ss word"}}));
    EXPECT_TRUE(debug_lines().empty());
}

// The file stays pure ASCII. A character beyond U+FFFF is written as two escapes: U+1F600 less
// 0x10000 is 0xF600, whose upper ten bits give d83d and lower ten de00. The expected text is a raw
// literal, so its backslashes are the ones in the file.
TEST_F(LoginFileTest, NonAsciiEmailIsEscapedAndReadsBackUnchanged) {
    const std::string email = "Nguyễn \"Văn\" \\ A\t😀";
    MemoryCredentialStore store;
    save_login(store, email, "pw");
    EXPECT_EQ(read_bytes(config()), R"({"email": "Nguy\u1ec5n \"V\u0103n\" \\ A\t\ud83d\ude00"})");
    EXPECT_EQ(load_login(store).email, Text(email));
}

TEST_F(LoginFileTest, EarlierVersionIsFilledThenRewrittenWithoutItsPassword) {
    write_bytes(config(), R"({"email": "0901234567", "password": "old"})");
    MemoryCredentialStore store;
    snip::local::RememberedLoginFile memory(store);
    // The calls go through the LoginMemory interface, so this also covers the adapter that binds
    // the free functions to a store.
    snip::local::LoginMemory& window_side = memory;

    const auto before = window_side.load_login();
    EXPECT_EQ(before.email, Text("0901234567"));
    EXPECT_EQ(before.password, Text("old"));

    window_side.save_login("0901234567", "old");
    EXPECT_EQ(read_bytes(config()), R"({"email": "0901234567"})");
    EXPECT_EQ(store.password_of("0901234567"), Text("old"));
    // The file no longer holds a password, so this one can only have come from the store.
    EXPECT_EQ(window_side.load_login().password, Text("old"));
}

// The list is valid JSON but no object, so the load gives nothing. The save doesn't depend on the
// old contents and writes the file anew.
TEST_F(LoginFileTest, BrokenFileIsReplacedByTheNextSave) {
    write_bytes(config(), "[1, 2, 3]");
    MemoryCredentialStore store;
    EXPECT_FALSE(load_login(store).email);
    save_login(store, "0900000001", "pw");
    EXPECT_EQ(read_bytes(config()), R"({"email": "0900000001"})");
}

// Were the file written first, it would now name a user whose password was never stored.
TEST_F(LoginFileTest, StoreWriteFailureStopsBeforeTheFile) {
    write_bytes(config(), R"({"email": "earlier"})");
    MemoryCredentialStore store;
    store.write_failure = "no keyring";
    save_login(store, "0901234567", "pw");
    EXPECT_EQ(read_bytes(config()), R"({"email": "earlier"})");
    EXPECT_EQ(debug_lines(), std::vector<std::string>{"Save login error: no keyring"});
}

// A store that answers after the wait: the save gives up, the file keeps the earlier name, and
// the new password lands in the store all the same. The next start must not pair them.
TEST_F(LoginFileTest, LateStoreWriteNeverPairsOneUsersNameWithAnothersPassword) {
    MemoryCredentialStore store;
    save_login(store, "0901111111", "first's password");
    store.write_failure = "the credential store did not answer within 3000 ms";
    // The store reports the write as failed but keeps the password all the same. The save sees
    // only the failure and so leaves the file alone.
    store.failed_writes_land = true;
    save_login(store, "0902222222", "second's password");
    store.write_failure.reset();

    EXPECT_EQ(read_bytes(config()), R"({"email": "0901111111"})");
    // The store now holds both users' entries while the file still names the first. The lookup
    // goes by the name in the file, so the second password stays out of reach.
    const auto login = load_login(store);
    EXPECT_EQ(login.email, Text("0901111111"));
    EXPECT_EQ(login.password, Text("first's password"));

    // A name whose own entry is missing gets no password at all, not the one that landed.
    store.passwords.erase("0901111111");
    // The second user's entry is still there, which makes this the case where a store with a
    // single shared entry would hand out the wrong password.
    EXPECT_EQ(load_login(store).password, std::nullopt);
}

TEST_F(LoginFileTest, FileWriteFailureIsLoggedAfterTheStoreWasWritten) {
    // Neither folder is created, so the login file can't be opened for writing, while the store in
    // memory works as usual.
    move_home_to(home_ / "missing" / "folder");
    MemoryCredentialStore store;
    save_login(store, "0901234567", "pw");
    EXPECT_EQ(store.password_of("0901234567"), Text("pw"));
    const auto errors = debug_lines_starting("Save login error: ");
    ASSERT_EQ(errors.size(), 1u);
    // Longer than the bare prefix means that some reason follows it. The wording comes from the
    // system, so it isn't compared.
    EXPECT_GT(errors[0].size(), std::string("Save login error: ").size()) << "has a description";
}

// The login file and the cache hold what is the user's own: after every save each is readable
// and writable by the user only, whatever the process's default mode and the file's mode before,
// with no temporary file left beside it. On Windows the profile folder's access list keeps other
// users out and the save only has to leave a file that is not read-only.
std::string octal_mode(fs::perms perms) {
    std::ostringstream mode;
    // The mask takes in the set-user-ID, set-group-ID and sticky bits too, so one of those left on
    // would also show. Owner read and write, 0400 and 0200, print as "600".
    mode << std::oct << static_cast<unsigned>(perms & fs::perms::mask);
    return mode.str();
}

// Adds creation defaults that are open to others, so a save that merely relied on the process's
// default mode would leave a file with too much access and fail the test.
class PrivateFileTest : public snip::test::LocalFixture {
protected:
    // The base comes first because home_, which the defaults are applied to, is set there.
    void SetUp() override {
        LocalFixture::SetUp();
        // A file created with the default mode would be open to everybody.
        open_defaults_ = std::make_unique<snip::test::OpenCreationDefaults>(home_);
    }
    // In reverse order: the defaults are put back while the home folder they were applied to still
    // exists.
    void TearDown() override {
        open_defaults_.reset();
        LocalFixture::TearDown();
    }

private:
    std::unique_ptr<snip::test::OpenCreationDefaults> open_defaults_;
};

// Runs both writers over each starting state, so a new way of saving or a new prior mode needs
// only one more row.
TEST_F(PrivateFileTest, EverySaveLeavesTheFileTheUsersOnly) {
    MemoryCredentialStore store;
    const struct {
        const char* name;
        std::function<std::string()> path;
        std::function<void()> save;
    } writers[] = {
        {"login file", CONFIG_FILE, [&] { save_login(store, "0901234567", "pw"); }},
        {"cache", CACHE_FILE,
         [] {
             snip::local::save_cache(snip::local::Cache{{"k", "v"}});
         }},
    };
    // A null action stands for no file at all: the loop then skips creating one, and the save has
    // to make it.
    std::vector<snip::test::WiderAccess> befores = {{"no file", nullptr}};
    for (auto& wider : snip::test::wider_accesses())
        befores.push_back(std::move(wider));
    // Without the write bit, opening the old file for writing would be refused to an ordinary
    // user, yet the save must still succeed and leave it writable.
    befores.push_back({"a read-only file", [](const fs::path& file) {
                           fs::permissions(file, fs::perms::owner_read | fs::perms::group_read |
                                                     fs::perms::others_read);
                       }});
    for (const auto& writer : writers) {
        const fs::path file = writer.path();
        for (const auto& before : befores) {
            SCOPED_TRACE(std::string(writer.name) + " over " + before.name);
            // Clears what the previous round saved, so each state starts from its own file.
            // Removing a file that isn't there is no error.
            fs::remove(file);
            if (before.apply) {
                write_bytes(file, "{}");
                before.apply(file);
            }
            writer.save();
            ASSERT_TRUE(fs::exists(file));
            EXPECT_EQ(octal_mode(fs::status(file).permissions()),
                      octal_mode(snip::test::private_mode()));
            for (const auto& entry : fs::directory_iterator(home_)) {
                const std::string name = entry.path().filename().string();
                // Both names are allowed in either round, because the login file from the first
                // writer is still there while the cache is being saved.
                EXPECT_TRUE(name == ".mirelo_login.json" || name == ".mirelo_ocr_cache.json")
                    << "left beside it: " << name;
            }
        }
    }
    // A save that failed would have logged its error, so an empty log shows that the files checked
    // above came from saves that went through.
    EXPECT_TRUE(debug_lines().empty());
}

}  // namespace
