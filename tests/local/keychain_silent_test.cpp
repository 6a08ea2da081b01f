// A credential store that never answers (the Secret Service name is held by a process that
// reads nothing; see with_keyring.sh --silent): every call must give up after its bounded wait,
// and the login functions must go on without it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/debug_log.h"
#include "keychain_environment.h"
#include "local/keychain_store.h"
#include "local/login_file.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class SilentStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        SNIP_REQUIRE_TEST_KEYRING("silent");
        log_ = snip::test::test_root() / "debug.log";
        snip::init_diagnostics(true, log_.string());
    }
    void TearDown() override { snip::init_diagnostics(false); }

    std::string log() const {
        snip::flush_diagnostics();
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path log_;
};

TEST_F(SilentStoreTest, GivesUpAfterItsWaitAndTheLoginGoesOn) {
    snip::local::KeychainStore store(snip::local::KEYCHAIN_SERVICE, 1s);
    const auto start = std::chrono::steady_clock::now();

    const auto read = store.read_password("0901234567");
    EXPECT_FALSE(read.ok());
    EXPECT_NE(read.error().find("did not answer"), std::string::npos) << read.error();

    {
        std::ofstream file(snip::local::CONFIG_FILE());
        file << R"({"email": "0901234567", "password": "old"})";
    }
    const auto login = snip::local::load_login(store);
    EXPECT_FALSE(login.email);
    EXPECT_FALSE(login.password);

    snip::local::save_login(store, "0907654321", "new");
    std::ifstream file(snip::local::CONFIG_FILE());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}),
              R"({"email": "0901234567", "password": "old"})")
        << "the save stops at the store";

    // A D-Bus call left alone waits 25 s; three bounded waits of 1 s end long before that.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    const std::string lines = log();
    EXPECT_NE(lines.find("Load login error: the credential store did not answer"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Save login error: the credential store did not answer"),
              std::string::npos)
        << lines;
}

}  // namespace
