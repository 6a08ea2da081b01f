#include <gtest/gtest.h>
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
