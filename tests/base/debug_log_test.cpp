#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/debug_log.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr fs::perms USER_ONLY = fs::perms::owner_read | fs::perms::owner_write;

fs::perms mode_of(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

// Lets every permission bit through while it lives, so that a file created with open
// permissions shows them.
class OpenUmask {
public:
    OpenUmask() : previous_(::umask(0)) {}
    ~OpenUmask() { ::umask(previous_); }
    OpenUmask(const OpenUmask&) = delete;
    OpenUmask& operator=(const OpenUmask&) = delete;

private:
    mode_t previous_;
};

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("snip_log_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override {
        snip::init_diagnostics(false);
        fs::remove_all(folder_);
    }
    fs::path folder_;
};

TEST(LogRecordFormat, MatchesTimestampLevelMessage) {
    using namespace std::chrono;
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 2;
    local.tm_hour = 3;
    local.tm_min = 4;
    local.tm_sec = 5;
    local.tm_isdst = -1;
    const auto when = system_clock::from_time_t(std::mktime(&local)) + milliseconds(7);
    EXPECT_EQ(snip::format_log_record(when, snip::LogLevel::Debug, "Logout error: boom"),
              "2026-01-02 03:04:05,007 [DEBUG] Logout error: boom\n");
    EXPECT_EQ(snip::format_log_record(when, snip::LogLevel::Critical, "x"),
              "2026-01-02 03:04:05,007 [CRITICAL] x\n");
}

TEST_F(DebugLogTest, OnWritesOneLineToStdoutAndOneRecordToTheFile) {
    const fs::path log = folder_ / "snip_app.log";
    snip::init_diagnostics(true, log.string());
    ::testing::internal::CaptureStdout();
    snip::debug("Logout error:", "Could not connect", 42);
    const std::string out = ::testing::internal::GetCapturedStdout();
    snip::flush_diagnostics();

    EXPECT_EQ(out, "Logout error: Could not connect 42\n");
    const std::regex record(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[DEBUG\] Logout error: Could not connect 42\n)");
    EXPECT_TRUE(std::regex_match(read_file(log), record)) << read_file(log);
}

TEST_F(DebugLogTest, AppendsToAnExistingLog) {
    const fs::path log = folder_ / "snip_app.log";
    std::ofstream(log) << "earlier\n";
    snip::init_diagnostics(true, log.string());
    ::testing::internal::CaptureStdout();
    snip::debug("Snip path:", "/tmp/a.png");
    ::testing::internal::GetCapturedStdout();
    snip::flush_diagnostics();
    const std::string text = read_file(log);
    EXPECT_EQ(text.rfind("earlier\n", 0), 0u);
    EXPECT_NE(text.find("[DEBUG] Snip path: /tmp/a.png\n"), std::string::npos);
}

TEST_F(DebugLogTest, NewLogIsReadableByTheUserOnly) {
    const fs::path log = folder_ / "snip_app.log";
    {
        OpenUmask open_umask;
        snip::init_diagnostics(true, log.string());
    }
    EXPECT_EQ(mode_of(log), USER_ONLY);
}

TEST_F(DebugLogTest, ExistingLogIsMadeReadableByTheUserOnlyAndKeepsItsText) {
    const fs::perms earlier_modes[] = {
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
            fs::perms::others_read,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
            fs::perms::group_write | fs::perms::others_read | fs::perms::others_write,
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
        fs::perms::owner_all,
    };
    const fs::path log = folder_ / "snip_app.log";
    for (const fs::perms earlier : earlier_modes) {
        SCOPED_TRACE(static_cast<int>(earlier));
        std::ofstream(log) << "earlier\n";
        fs::permissions(log, earlier, fs::perm_options::replace);
        ASSERT_EQ(mode_of(log), earlier);

        snip::init_diagnostics(true, log.string());
        EXPECT_EQ(mode_of(log), USER_ONLY);
        snip::log_record(snip::LogLevel::Info, "after");
        snip::flush_diagnostics();
        snip::init_diagnostics(false);

        const std::string text = read_file(log);
        EXPECT_EQ(text.rfind("earlier\n", 0), 0u) << text;
        EXPECT_NE(text.find("[INFO] after\n"), std::string::npos) << text;
        fs::remove(log);
    }
}

TEST_F(DebugLogTest, OffWritesNothingAndCreatesNoFile) {
    const fs::path log = folder_ / "snip_app.log";
    snip::init_diagnostics(false, log.string());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    snip::debug("Logout error:", "boom");
    snip::log_record(snip::LogLevel::Debug, "http record");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(log));
}

}  // namespace
