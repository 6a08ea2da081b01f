// The launcher against tiny fake children: which output becomes the path, which failure text
// reaches the snip flow, the time limit, and the debug lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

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

    // A shell script standing in for snip mode; PICTURE in `body` is an existing file. A new file
    // each time: a child may still be reading an earlier one.
    std::string fake_child(const std::string& body) {
        const fs::path script = folder_ / ("fake_snip_" + std::to_string(++scripts_));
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
    int scripts_ = 0;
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

// The running image itself, not the file it came from: that file may be replaced meanwhile.
TEST_F(LauncherTest, DefaultProgramIsThisExecutable) {
    EXPECT_EQ(snip::overlay::own_executable_path().toStdString(), "/proc/self/exe");
    EXPECT_EQ(SnipLaunch().arguments, std::vector<std::string>{"--qt-snip"});
    EXPECT_EQ(SnipLaunch().time_limit, std::chrono::seconds(120));
    EXPECT_EQ(SnipLaunch().shown_limit, std::chrono::seconds(2));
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

// What the fake child holds open, one "descriptor target" line each, in the event file.
std::string list_descriptors(const fs::path& into) {
    return "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done >> '" +
           into.string() + "'";
}

std::string descriptor_target(int descriptor) {
    return fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor)).string();
}

// Descriptors this process holds without close-on-exec, as a socket of a library would be: a
// child holds none of them, started at once or ahead, and reads a pipe of its own, not this
// process's input.
TEST_F(LauncherTest, ChildInheritsNoDescriptorAndReadsAPipeOfItsOwn) {
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int pipe_ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const std::vector<std::string> ours = {descriptor_target(pair[0]), descriptor_target(pair[1]),
                                           descriptor_target(pipe_ends[0])};
    const fs::path listing = folder_ / "descriptors";
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "started ahead" : "started at once");
        fs::remove(listing);
        SnipLaunch launch;
        launch.program = fake_child(list_descriptors(listing) +
                                    "\n[ \"$2\" = --standby ] && read line && echo shown\n"
                                    "echo \"$PICTURE\"");
        snip::overlay::SnipResult result;
        if (ahead) {
            snip::overlay::SnipStandby standby(launch);
            standby.prepare();
            result = standby.run();
        } else {
            result = run_qt_snip_subprocess(launch);
        }
        EXPECT_TRUE(result.ok()) << result.error;
        // The next child waiting after the snip lists its own too.
        std::vector<std::pair<int, std::string>> held;
        std::ifstream in(listing);
        for (int descriptor; in >> descriptor;)
            std::getline(in >> std::ws, held.emplace_back(descriptor, "").second);
        ASSERT_FALSE(held.empty()) << "no listing";
        for (const auto& [descriptor, target] : held) {
            if (descriptor == 0) {
                EXPECT_EQ(target.rfind("pipe:", 0), 0u) << target;
                EXPECT_NE(target, descriptor_target(0));
            }
            for (const std::string& our : ours)
                EXPECT_NE(target, our) << "descriptor " << descriptor << " is this process's";
        }
    }
    for (const int descriptor : {pair[0], pair[1], pipe_ends[0], pipe_ends[1]})
        ::close(descriptor);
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

// A child started ahead: the fake writes each step to an event file. In standby it waits for the
// launcher's line on its standard input and then does `after_show`; started without the option
// it does `after_show` at once.
class StandbyTest : public LauncherTest {
protected:
    SnipLaunch standby_launch(const std::string& after_show, const std::string& in_standby = "") {
        SnipLaunch launch;
        launch.program = fake_child("EVENTS='" + events_.string() +
                                    "'\n"
                                    "echo \"start $*\" >> \"$EVENTS\"\n"
                                    "if [ \"$2\" = --standby ]; then\n" +
                                    in_standby +
                                    "\n  if read line && [ \"$line\" = show ]; then echo shown >> "
                                    "\"$EVENTS\"; echo shown;\n"
                                    "  else echo dismissed >> \"$EVENTS\"; exit 11; fi\n"
                                    "fi\n" +
                                    after_show);
        return launch;
    }

    std::vector<std::string> events() const {
        std::vector<std::string> lines;
        std::ifstream in(events_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Waits until the event file holds `count` lines (the children run on their own).
    std::vector<std::string> events_once(std::size_t count) const {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (events().size() < count && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return events();
    }

    fs::path events_;

    void SetUp() override {
        LauncherTest::SetUp();
        events_ = folder_ / "events";
    }
};

using Events = std::vector<std::string>;
const std::string STANDBY_START = "start --qt-snip --standby";
const std::string COLD_START = "start --qt-snip";

TEST_F(StandbyTest, PreparedChildShowsWhenToldAndTheNextOneWaits) {
    {
        snip::overlay::SnipStandby standby(standby_launch("echo \"$PICTURE\""));
        standby.prepare();
        standby.prepare();  // one waits already: no second child
        EXPECT_EQ(events_once(1), Events{STANDBY_START});
        const auto result = standby.run();
        EXPECT_TRUE(result.ok()) << result.error;
        EXPECT_EQ(result.path, picture_);
        EXPECT_EQ(events_once(3), (Events{STANDBY_START, "shown", STANDBY_START}));
    }
    // Gone with the launcher: the waiting child heard the end of its input.
    EXPECT_EQ(events_once(4), (Events{STANDBY_START, "shown", STANDBY_START, "dismissed"}));
}

TEST_F(StandbyTest, WithoutAWaitingChildOneIsStartedToShowAtOnce) {
    const struct {
        const char* name;
        std::string in_standby;  // what a waiting child does before it reads its input
        bool prepare;
        bool dismiss;
        Events before_run;
        Events after_run;  // the next waiting child's start and what it does on its own
    } cases[] = {
        {"never prepared", "", false, false, {}, {STANDBY_START}},
        {"dismissed", "", true, true, {STANDBY_START, "dismissed"}, {STANDBY_START}},
        {"ended on its own",
         "echo ended >> \"$EVENTS\"; exit 3",
         true,
         false,
         {STANDBY_START, "ended"},
         {STANDBY_START, "ended"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(events_);
        snip::overlay::SnipStandby standby(standby_launch("echo \"$PICTURE\"", c.in_standby));
        if (c.prepare)
            standby.prepare();
        if (c.dismiss)
            standby.dismiss();
        EXPECT_EQ(events_once(c.before_run.size()), c.before_run);
        const auto result = standby.run();
        EXPECT_TRUE(result.ok()) << result.error;
        EXPECT_EQ(result.path, picture_);
        Events after = c.before_run;
        after.push_back(COLD_START);
        after.insert(after.end(), c.after_run.begin(), c.after_run.end());
        EXPECT_EQ(events_once(after.size()), after);
    }
}

// What the shown child leaves is read as a child started at once is read.
TEST_F(StandbyTest, ShownChildsCancelAndFailureReachTheFlow) {
    const std::string cancel = "exit " + std::to_string(snip::overlay::CANCELLED_EXIT_CODE);
    snip::overlay::SnipStandby cancelled(standby_launch(cancel));
    cancelled.prepare();
    EXPECT_TRUE(cancelled.run().cancelled);

    snip::overlay::SnipStandby failing(standby_launch("echo 'no picture' >&2; exit 2"));
    failing.prepare();
    EXPECT_EQ(failing.run().error, "no picture");

    SnipLaunch slow = standby_launch("exec sleep 60");
    slow.time_limit = std::chrono::milliseconds(300);
    snip::overlay::SnipStandby stuck(slow);
    stuck.prepare();
    const std::string stuck_error = stuck.run().error;
    EXPECT_NE(stuck_error.find("did not finish"), std::string::npos) << stuck_error;
}

// A waiting child that does not answer that it shows, stopped or hung: past the launch's limit
// for the answer it is ended, and a child started at once shows the snip, without a failure.
TEST_F(StandbyTest, StuckWaitingChildIsEndedAndAColdOneShows) {
    const struct {
        const char* name;
        std::string in_standby;
    } cases[] = {
        {"stopped before it reads", "kill -STOP $$"},
        {"hung after it heard", "read line; echo heard >> \"$EVENTS\"; exec sleep 600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(events_);
        const fs::path pid_file = folder_ / "stuck.pid";
        SnipLaunch launch = standby_launch("echo \"$PICTURE\"",
                                           "[ -e '" + pid_file.string() + "' ] || echo $$ > '" +
                                               pid_file.string() + "'\n" + c.in_standby);
        launch.time_limit = std::chrono::seconds(20);
        launch.shown_limit = std::chrono::milliseconds(100);
        {
            snip::overlay::SnipStandby standby(launch);
            standby.prepare();
            EXPECT_EQ(events_once(1), Events{STANDBY_START});
            const auto result = standby.run();
            EXPECT_TRUE(result.ok()) << result.error;
            EXPECT_EQ(result.path, picture_);
            const Events seen = events_once(3);
            EXPECT_NE(std::find(seen.begin(), seen.end(), COLD_START), seen.end());
            EXPECT_EQ(std::count(seen.begin(), seen.end(), "shown"), 0);
        }
        pid_t stuck = 0;
        std::ifstream(pid_file) >> stuck;
        ASSERT_GT(stuck, 0);
        EXPECT_EQ(::kill(stuck, 0), -1) << "the stuck child still runs";
        fs::remove(pid_file);
    }
}

}  // namespace
