// pandoc's runner: arguments reach the program untouched by any shell, the environment is only
// what is given, no descriptor of the server leaks in, and a runaway child is stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "child_process.h"
#include "state_folder.h"

namespace sandbox {
namespace {

class ChildProcessTest : public ::testing::Test {
protected:
    PrivateTempFolder folder_{"/tmp"};
    // Members initialise in declaration order, so folder_ has to stand above output_, which asks
    // it for a path.
    std::string output_ = folder_.file("output");
    const std::chrono::milliseconds limit_{10000};

    std::string output() { return read_file(output_, 1 << 20).value(); }
};

TEST_F(ChildProcessTest, ArgumentsReachTheProgramAsTheyAre) {
    // A shell would run the substitution and create this file, so its absence at the end shows
    // that none took part.
    const std::string touched = folder_.file("touched");
    const auto status =
        run_child({"/bin/echo", "$(touch " + touched + ")", "; rm -rf ~", "a  b", "--output=x"}, {},
                  output_, limit_);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status.value(), 0);
    // echo joins its arguments with one space each, so the double space survives only if "a  b"
    // arrived as one argument.
    EXPECT_EQ(output(), "$(touch " + touched + ") ; rm -rf ~ a  b --output=x\n");
    EXPECT_NE(access(touched.c_str(), F_OK), 0);
}

TEST_F(ChildProcessTest, TheEnvironmentIsOnlyWhatIsGiven) {
    // An inherited environment would show this variable as an extra line. It is unset before the
    // first assertion, which may leave the test early.
    setenv("SANDBOX_TEST_SECRET", "do-not-pass", 1);
    const auto status = run_child({"/usr/bin/env"}, {"ONLY=this"}, output_, limit_);
    unsetenv("SANDBOX_TEST_SECRET");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(output(), "ONLY=this\n");
}

TEST_F(ChildProcessTest, NoDescriptorOfTheServerReachesTheChild) {
    const int open_file = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(open_file, 0);
    // dup2 leaves close-on-exec off on the copy, so 77 would outlive a plain exec.
    const int high = ::dup2(open_file, 77);
    ASSERT_EQ(high, 77);
    const auto status = run_child({"/bin/ls", "/proc/self/fd"}, {}, output_, limit_);
    ::close(open_file);
    ::close(high);
    ASSERT_TRUE(status.ok()) << status.error();
    const std::string listed = output();
    EXPECT_EQ(listed.find("77"), std::string::npos) << listed;
    // Only the first three entries are matched, because ls also lists the descriptor it reads the
    // directory with.
    EXPECT_NE(listed.find("0\n1\n2\n"), std::string::npos) << listed;
}

TEST_F(ChildProcessTest, ExitStatusAndFailuresAreReported) {
    // A non-zero exit is a value, not an error; errors are for commands that cannot be run, as
    // below.
    const auto failed = run_child({"/bin/false"}, {}, output_, limit_);
    ASSERT_TRUE(failed.ok());
    EXPECT_EQ(failed.value(), 1);

    EXPECT_FALSE(run_child({"echo", "relative"}, {}, output_, limit_).ok());
    EXPECT_FALSE(run_child({}, {}, output_, limit_).ok());
    EXPECT_FALSE(run_child({"/nonexistent/program"}, {}, output_, limit_).ok());
}

TEST_F(ChildProcessTest, ARunawayChildIsStopped) {
    // The limit of 200 ms is far below the 60 s sleep, so only the limit can end this run early.
    const auto status =
        run_child({"/bin/sleep", "60"}, {}, output_, std::chrono::milliseconds(200));
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find("stopped"), std::string::npos) << status.error();
}

}  // namespace
}  // namespace sandbox
