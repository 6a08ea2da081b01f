// The launcher against tiny fake children: which output becomes the path, which failure text
// reaches the snip flow, the time limit, and the debug lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/debug_log.h"
#include "snip/launcher.h"
#include "snip/platform/own_executable.h"

namespace fs = std::filesystem;
using snip::overlay::INVALID_PATH_TEXT;
using snip::overlay::run_qt_snip_subprocess;
using snip::overlay::SnipLaunch;

namespace {

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("snip_launcher_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        picture_ = (folder_ / "snip_picture.png").string();
        std::ofstream(picture_) << "png";
    }
    void TearDown() override {
        snip::init_diagnostics(false);
        fs::remove_all(folder_);
    }

    // A shell script standing in for snip mode; PICTURE in `body` is an existing file.
    std::string fake_child(const std::string& body) {
        const fs::path script = folder_ / "fake_snip";
        std::ofstream(script) << "#!/bin/sh\nPICTURE='" << picture_ << "'\n" << body << "\n";
        fs::permissions(script, fs::perms::owner_all);
        return script.string();
    }

    snip::overlay::SnipResult run(const std::string& body) {
        SnipLaunch launch;
        launch.program = fake_child(body);
        return run_qt_snip_subprocess(launch);
    }

    fs::path folder_;
    std::string picture_;
};

struct ChildCase {
    const char* name;
    const char* body;
    bool ok;
    const char* text;  // the path ("PICTURE" for the existing file) or the failure's text
};

const ChildCase CHILD_CASES[] = {
    {"one_line", "echo \"$PICTURE\"", true, "PICTURE"},
    {"last_of_several_lines", "echo /no/such/first.png; echo; echo \"$PICTURE\"", true, "PICTURE"},
    {"blank_lines_and_blanks_around_path", "printf 'x\\n   %s \\t\\n\\n\\n' \"$PICTURE\"", true,
     "PICTURE"},
    {"windows_line_ends", "printf 'x\\r\\n%s\\r\\n' \"$PICTURE\"", true, "PICTURE"},
    {"earlier_line_exists_last_does_not", "echo \"$PICTURE\"; echo /no/such/file.png", false,
     INVALID_PATH_TEXT},
    {"exit_0_empty_stdout", "exit 0", false, INVALID_PATH_TEXT},
    {"exit_0_only_white_space", "printf '  \\n\\t\\n'", false, INVALID_PATH_TEXT},
    {"exit_0_error_line_on_stderr", "echo 'ERROR: the selection is empty' >&2", false,
     INVALID_PATH_TEXT},
    {"path_does_not_exist", "echo /no/such/snip.png", false, INVALID_PATH_TEXT},
    {"exit_1_empty_stderr", "exit 1", false, "qt-snip failed (code 1)"},
    {"exit_1_blank_stderr", "echo '   ' >&2; exit 1", false, "qt-snip failed (code 1)"},
    {"exit_1_text_on_stderr_trimmed", "printf '\\n  cannot open display \\n' >&2; exit 1", false,
     "cannot open display"},
    {"exit_code_wins_over_a_valid_path", "echo \"$PICTURE\"; echo broken >&2; exit 3", false,
     "broken"},
    {"killed_by_a_signal", "kill -SEGV $$", false, "qt-snip failed (code -11)"},
};

void PrintTo(const ChildCase& c, std::ostream* out) {
    *out << c.name;
}

class LauncherChildTest : public LauncherTest, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(LauncherChildTest, ResultFollowsTheChildsOutput) {
    const ChildCase& c = GetParam();
    const auto result = run(c.body);
    EXPECT_EQ(result.ok(), c.ok) << result.error;
    const std::string expected = std::string(c.text) == "PICTURE" ? picture_ : c.text;
    EXPECT_EQ(c.ok ? result.path : result.error, expected);
}

INSTANTIATE_TEST_SUITE_P(Children,
                         LauncherChildTest,
                         ::testing::ValuesIn(CHILD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LauncherTest, ChildGetsTheSnipOptionAndInheritsFolderAndEnvironment) {
    const fs::path before = fs::current_path();
    fs::current_path(folder_);
    ::setenv("SNIP_LAUNCHER_PROBE", "inherited", 1);
    const auto result =
        run("[ \"$*\" = --qt-snip ] && [ \"$SNIP_LAUNCHER_PROBE\" = inherited ] && "
            "[ \"$(pwd -P)\" = '" +
            fs::canonical(folder_).string() + "' ] && echo \"$PICTURE\"");
    ::unsetenv("SNIP_LAUNCHER_PROBE");
    fs::current_path(before);
    EXPECT_TRUE(result.ok()) << result.error;
}

TEST_F(LauncherTest, ChildThatNeverEndsIsKilledAtTheLimit) {
    const fs::path pid_file = folder_ / "child.pid";
    SnipLaunch launch;
    launch.program = fake_child("echo $$ > '" + pid_file.string() + "'; exec sleep 60");
    launch.time_limit = std::chrono::milliseconds(300);

    const auto began = std::chrono::steady_clock::now();
    const auto result = run_qt_snip_subprocess(launch);
    const auto took = std::chrono::steady_clock::now() - began;

    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find("did not finish"), std::string::npos) << result.error;
    EXPECT_LT(took, std::chrono::seconds(10));
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), -1) << "the child still runs";
}

TEST_F(LauncherTest, ProgramThatCannotStart) {
    for (const std::string& program :
         {(folder_ / "missing").string(), (folder_ / "not_executable").string()}) {
        std::ofstream(folder_ / "not_executable") << "#!/bin/sh\n";
        SnipLaunch launch;
        launch.program = program;
        const auto result = run_qt_snip_subprocess(launch);
        EXPECT_FALSE(result.ok());
        EXPECT_NE(result.error.find(program), std::string::npos) << result.error;
    }
}

TEST_F(LauncherTest, DefaultProgramIsThisExecutable) {
    EXPECT_EQ(fs::path(snip::overlay::own_executable_path().toStdString()),
              fs::canonical("/proc/self/exe"));
    EXPECT_EQ(SnipLaunch().arguments, std::vector<std::string>{"--qt-snip"});
    EXPECT_EQ(SnipLaunch().time_limit, std::chrono::seconds(120));
}

// The cancel's exit code says it all: a path or an error line beside it makes it no picture and
// no failure; other codes near it stay failures.
TEST_F(LauncherTest, CancelExitCodeIsNeitherAPictureNorAFailure) {
    const std::string code = std::to_string(snip::overlay::CANCELLED_EXIT_CODE);
    for (const std::string& body :
         {"exit " + code, "echo \"$PICTURE\"; exit " + code, "echo 'ERROR: x' >&2; exit " + code}) {
        SCOPED_TRACE(body);
        const auto result = run(body);
        EXPECT_TRUE(result.cancelled);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.path, "");
        EXPECT_EQ(result.error, "");
    }
    for (const int other :
         {snip::overlay::CANCELLED_EXIT_CODE - 1, snip::overlay::CANCELLED_EXIT_CODE + 1}) {
        const auto result = run("exit " + std::to_string(other));
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.error, "qt-snip failed (code " + std::to_string(other) + ")");
    }
}

// The debug lines: "Snip path:" on success, "Snip error:" with the failure text otherwise,
// "Snip cancelled" for a cancel.
TEST_F(LauncherTest, WritesOneDebugLinePerOutcome) {
    snip::init_diagnostics(true, (folder_ / "snip_app.log").string());
    ::testing::internal::CaptureStdout();
    run("echo \"$PICTURE\"");
    run("exit 2");
    run("exit 0");
    run("exit " + std::to_string(snip::overlay::CANCELLED_EXIT_CODE));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Snip path: " + picture_ + "\nSnip error: qt-snip failed (code 2)\n" +
                  "Snip error: " + INVALID_PATH_TEXT + "\nSnip cancelled\n");
}

}  // namespace
