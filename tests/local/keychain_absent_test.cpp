// No credential store on the machine (a session bus with no Secret Service and none to start):
// the login functions report it and go on, and no plaintext fallback appears anywhere.
#include <gtest/gtest.h>

#include <QByteArray>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/debug_log.h"
#include "keychain_environment.h"
#include "local/keychain_store.h"
#include "local/login_file.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk, so a search for the password isn't thrown off
// by newline translation.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(AbsentStoreTest, SaveAndLoadReportItAndNothingIsWrittenInPlainText) {
    // Has to stand directly in the test body and come first: GTEST_SKIP returns from the function
    // it expands in, so nothing below runs outside the private session.
    SNIP_REQUIRE_TEST_KEYRING("absent");
    const fs::path log = snip::test::test_root() / "debug.log";
    snip::init_diagnostics(true, log.string());
    const std::string canary = "Canary-Password-51d0e2";
    snip::local::KeychainStore store;

    snip::local::save_login(store, "0901234567", canary);
    {
        // The save above stopped at the store, so the user name is put in the file by hand.
        // Without a name the load would not ask the store, and no load error would be logged.
        std::ofstream file(snip::local::CONFIG_FILE());
        file << R"({"email": "0901234567"})";
    }
    const auto login = snip::local::load_login(store);
    // Flushed before reading, so that both error lines are in the file by then.
    snip::flush_diagnostics();
    const std::string lines = contents(log);
    snip::init_diagnostics(false);

    // The file does hold a user name, but a store failure empties the whole result, not just the
    // password.
    EXPECT_FALSE(login.email);
    EXPECT_FALSE(login.password);
    EXPECT_NE(lines.find("Save login error: "), std::string::npos) << lines;
    EXPECT_NE(lines.find("Load login error: "), std::string::npos) << lines;
    const std::string base64 = QByteArray::fromStdString(canary).toBase64().toStdString();
    // The debug log lies in this folder too, so the scan also shows that neither error line
    // carries the password.
    for (const auto& entry : fs::recursive_directory_iterator(snip::test::test_root())) {
        if (!entry.is_regular_file())
            continue;
        const std::string bytes = contents(entry.path());
        EXPECT_EQ(bytes.find(canary), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find(base64), std::string::npos) << entry.path();
    }
}

}  // namespace
