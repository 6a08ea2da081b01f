/*
 * Checks the debug log: the form of a record, what reaches stdout and the file, who may open the
 * file, and that nothing is written while logging is off. Logging is switched by init_diagnostics
 * for the whole process, so each fixture test turns it on with a log in its own temporary folder
 * and TearDown turns it off. Tests that read the log call flush_diagnostics first, so the records
 * are in the file by then.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/debug_log.h"
#include "support/environment.h"
#include "support/file_access.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary so that line ends reach the comparison unchanged. A file that cannot be opened
// reads as empty text.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A text file written byte for byte: no line ends changed on Windows.
void write_file(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the caller goes on. Earlier content is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

fs::perms mode_of(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

// Empty when the file is readable and changeable by the user alone (the mode on POSIX, the
// access list on Windows); otherwise what else it allows.
std::string beyond_the_user(const fs::path& path) {
    // The mode is compared first, and a mismatch is returned in octal, such as "mode 644", without
    // looking at the access list.
    if (mode_of(path) != snip::test::private_mode()) {
        std::ostringstream mode;
        mode << "mode " << std::oct << static_cast<unsigned>(mode_of(path));
        return mode.str();
    }
    return snip::test::access_beyond_the_user(path);
}

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = snip::test::make_temporary_folder("snip_log_"); }
    void TearDown() override {
        // Switched off before the folder goes, so that nothing logs into it during the removal and
        // the next test starts with logging off.
        snip::init_diagnostics(false);
        fs::remove_all(folder_);
    }
    fs::path folder_;
};

TEST(LogRecordFormat, MatchesTimestampLevelMessage) {
    using namespace std::chrono;
    std::tm local{};
    // tm counts years from 1900 and months from 0, so this and the next line mean January 2026.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 2;
    local.tm_hour = 3;
    local.tm_min = 4;
    local.tm_sec = 5;
    // A negative value lets mktime work out daylight saving for that date. The fields are local
    // time, so the expected text holds in any time zone.
    local.tm_isdst = -1;
    // The 7 milliseconds must appear as ",007", padded to three digits.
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
    // regex_match has to cover the whole file, so a second record or any stray text fails the test
    // as well.
    const std::regex record(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[DEBUG\] Logout error: Could not connect 42\n)");
    EXPECT_TRUE(std::regex_match(read_file(log), record)) << read_file(log);
}

TEST_F(DebugLogTest, AppendsToAnExistingLog) {
    const fs::path log = folder_ / "snip_app.log";
    write_file(log, "earlier\n");
    snip::init_diagnostics(true, log.string());
    ::testing::internal::CaptureStdout();
    snip::debug("Snip path:", "/tmp/a.png");
    ::testing::internal::GetCapturedStdout();
    snip::flush_diagnostics();
    const std::string text = read_file(log);
    // rfind with position 0 tests for a prefix: the old line must still come first, with the new
    // record somewhere after it.
    EXPECT_EQ(text.rfind("earlier\n", 0), 0u);
    EXPECT_NE(text.find("[DEBUG] Snip path: /tmp/a.png\n"), std::string::npos);
}

TEST_F(DebugLogTest, NewLogIsReadableByTheUserOnly) {
    if (const std::string why = snip::test::access_lists_unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const fs::path log = folder_ / "snip_app.log";
    {
        // The log is created while this guard is alive and checked after it is gone; it must come
        // out private whatever defaults the guard set for new files in the folder.
        const snip::test::OpenCreationDefaults open_to_everybody(folder_);
        snip::init_diagnostics(true, log.string());
    }
    EXPECT_EQ(beyond_the_user(log), "");
}

TEST_F(DebugLogTest, ExistingLogIsMadeReadableByTheUserOnlyAndKeepsItsText) {
    // Where files keep no access lists, only the text is checked.
    const std::string unchecked_access = snip::test::access_lists_unavailable();
    const fs::path log = folder_ / "snip_app.log";
    for (const snip::test::WiderAccess& earlier : snip::test::wider_accesses()) {
        SCOPED_TRACE(earlier.name);
        write_file(log, "earlier\n");
        earlier.apply(log);
        if (unchecked_access.empty()) {
            // Makes sure the file really starts out open to others; otherwise the check after
            // init_diagnostics would pass without anything having been changed.
            ASSERT_NE(beyond_the_user(log), "") << "open to others before";
        }

        snip::init_diagnostics(true, log.string());
        // Checked before any record is written, so opening the log must already have narrowed the
        // access.
        if (unchecked_access.empty()) {
            EXPECT_EQ(beyond_the_user(log), "");
        }
        snip::log_record(snip::LogLevel::Info, "after");
        snip::flush_diagnostics();
        // Logging goes off before the file is removed, so each round opens a fresh log.
        snip::init_diagnostics(false);

        const std::string text = read_file(log);
        EXPECT_EQ(text.rfind("earlier\n", 0), 0u) << text;
        EXPECT_NE(text.find("[INFO] after\n"), std::string::npos) << text;
        fs::remove(log);
    }
    // The skip comes after the loop, so the text checks have run for each kind of access even
    // where access itself cannot be checked.
    if (!unchecked_access.empty())
        GTEST_SKIP() << "the text was kept; who may open the log was not checked: "
                     << unchecked_access;
}

TEST_F(DebugLogTest, OffWritesNothingAndCreatesNoFile) {
    const fs::path log = folder_ / "snip_app.log";
    // A path is given although logging is off, to show that the path alone does not create the
    // file.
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
