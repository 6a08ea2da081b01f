/*
 * Checks the answers to --version and --help, first as a function and then as a program. The
 * TerminalAnswer cases hand argument lists, without a program name, to app::terminal_answer, and
 * kind_of sorts the reply by its text. The ProgramOnATerminal cases start the built executable
 * through run_program, which takes the display away, gives the child a temporary home and reports
 * how it ended, what it printed and whether it left files.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "app/command_line.h"

namespace snip::test {
namespace {

enum class Answer { None, Version, Usage };

// The two answers share their first line, so the usage is told apart by naming --snip. A version
// answer that mentioned that option would be taken for usage.
Answer kind_of(const std::optional<std::string>& answer) {
    if (!answer)
        return Answer::None;
    return answer->find("--snip") != std::string::npos ? Answer::Usage : Answer::Version;
}

TEST(TerminalAnswer, TheFirstOfVersionAndHelpWinsAndNothingElseAnswers) {
    // Arguments match whole and by case, so --Version and --version=1 give nothing. With both
    // options present, the order decides.
    const std::vector<std::pair<std::vector<std::string>, Answer>> cases = {
        {{}, Answer::None},
        {{"--snip"}, Answer::None},
        {{"-platform", "xcb"}, Answer::None},
        {{"--version"}, Answer::Version},
        {{"--help"}, Answer::Usage},
        {{"-h"}, Answer::Usage},
        {{"--snip", "--help"}, Answer::Usage},
        {{"--version", "--help"}, Answer::Version},
        {{"--help", "--version"}, Answer::Usage},
        {{"--Version"}, Answer::None},
        {{"--version=1"}, Answer::None},
        {{"-v"}, Answer::None},
        {{"--helpme"}, Answer::None},
    };
    for (const auto& [arguments, expected] : cases) {
        std::string joined;
        for (const auto& a : arguments)
            joined += "[" + a + "]";
        EXPECT_EQ(kind_of(app::terminal_answer(arguments)), expected) << joined;
    }
}

TEST(TerminalAnswer, UsageNamesEveryOptionAndTheVersion) {
    const std::string usage = app::terminal_answer({"--help"}).value_or("");
    EXPECT_EQ(usage.rfind(std::string("snip_app ") + SNIP_PROJECT_VERSION + "\n", 0), 0u) << usage;
    for (const char* option : {"--snip", "--background", "--version", "-h, --help"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

// The built program, as a packager or a user on a terminal meets it: no display, no session.
struct Ended {
    // Stays -1 when the child did not start or finish in time; -2 stands for a crash.
    int exit_code = -1;
    std::string output;
    bool wrote_files = false;
};

Ended run_program(const QStringList& arguments) {
    QTemporaryDir folder;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The xcb platform needs an X display, so a child that went on to open its window could not
    // end with 0.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), folder.path());
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(folder.path());
    child.start(QStringLiteral(SNIP_APP), arguments);
    Ended run;
    if (!child.waitForFinished(30000)) {
        // The child is killed and then waited for, so that it has ended before its QProcess and
        // its home folder go.
        child.kill();
        child.waitForFinished();
        return run;
    }
    run.exit_code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
    // Standard output only: messages on standard error are not part of the answer.
    run.output = child.readAllStandardOutput().toStdString();
    // Looked at before returning, since the temporary folder is deleted with its object.
    run.wrote_files = !QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot);
    return run;
}

TEST(ProgramOnATerminal, VersionAndHelpAnswerWithoutADisplayAndLeaveNoFiles) {
    for (const char* option : {"--version", "--help"}) {
        const Ended run = run_program({QString::fromLatin1(option)});
        EXPECT_EQ(run.exit_code, 0) << option;
        EXPECT_EQ(run.output.rfind(std::string("snip_app ") + SNIP_PROJECT_VERSION + "\n", 0), 0u)
            << option << ": " << run.output;
        EXPECT_FALSE(run.wrote_files) << option;
    }
}

TEST(ProgramOnATerminal, TheOverlaysArgumentsNeverGetTheUsage) {
    // The overlay's output is the launcher's protocol: a usage text there would be read as a
    // failure's text. Without a display the overlay fails, but as itself.
    const Ended run = run_program({QStringLiteral("--qt-snip"), QStringLiteral("--help")});
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(run.output.find("Cách dùng"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace snip::test
