// The autostart entry of Linux desktops: the Exec line a desktop parses back into this very
// program with --background, and the entry written, replaced and removed in a private
// XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/autostart.h"
#include "app/platform/autostart_linux.h"
#include "support/environment.h"

namespace snip::test {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string exec_line(const std::string& entry) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Exec=", 0) == 0)
            return line.substr(5);
    return {};
}

// Quotes, backslashes and percent signs pass two levels of escaping: the string value's, then
// the Exec key's quoting (whose backslashes the first level doubles again).
TEST(AutostartExec, NamesTheProgramAsTheDesktopWillParseIt) {
    struct Case {
        const char* program;
        const char* found_on_path;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/snip_app", "/usr/bin/snip_app", "snip_app --background"},
        // A build tree or a moved copy: its own path, even though a package is installed.
        {"/home/an/build/snip_app", "/usr/bin/snip_app",
         R"("/home/an/build/snip_app" --background)"},
        {"/opt/snip/snip_app", "", R"("/opt/snip/snip_app" --background)"},
        {"/home/an/Tải về/snip app/snip_app", "",
         R"("/home/an/Tải về/snip app/snip_app" --background)"},
        {"/tmp/a\"b/snip_app", "", R"("/tmp/a\\"b/snip_app" --background)"},
        {"/tmp/$HOME`x`/snip_app", "", R"("/tmp/\\$HOME\\`x\\`/snip_app" --background)"},
        {"/tmp/back\\slash/snip_app", "", R"("/tmp/back\\\\slash/snip_app" --background)"},
        {"/tmp/100%u/snip_app", "", R"("/tmp/100%%u/snip_app" --background)"},
        {"/tmp/new\nline/snip_app", "", R"("/tmp/new\nline/snip_app" --background)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(app::autostart_exec(c.program, c.found_on_path), c.exec);
    }
}

// Whatever the program's path, the entry is one that the freedesktop.org validator (the
// packages' own check) takes without a word.
TEST(AutostartExec, EveryEntryPassesTheDesktopEntryValidator) {
    const fs::path folder = make_temporary_folder("autostart-valid");
    const fs::path entry = folder / "io.github.snipapp.SnipApp.desktop";
    for (const char* program : {"/usr/bin/snip_app", "/home/an/Tải về/snip app/snip_app",
                                "/tmp/a\"b$c`d\\e%f;g&h/snip_app", "/tmp/new\nline/snip_app"}) {
        SCOPED_TRACE(program);
        std::ofstream(entry) << app::autostart_entry_text(app::autostart_exec(program, ""));
        QProcess validator;
        validator.setProcessChannelMode(QProcess::MergedChannels);
        validator.start("desktop-file-validate", {QString::fromStdString(entry.string())});
        ASSERT_TRUE(validator.waitForFinished(30000)) << "desktop-file-validate did not run";
        EXPECT_EQ(validator.exitCode(), 0);
        EXPECT_EQ(validator.readAll().toStdString(), "");
    }
    fs::remove_all(folder);
}

class AutostartEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = make_temporary_folder("autostart");
        environment_.set("HOME", (folder_ / "home").string());
        environment_.set("XDG_CONFIG_HOME", (folder_ / "config").string());
        // No snip_app on the PATH unless a case puts one there.
        environment_.set("PATH", (folder_ / "bin").string());
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path entry() const {
        return folder_ / "config/autostart/io.github.snipapp.SnipApp.desktop";
    }
    static std::string own_path() {
        return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath().toStdString();
    }

    fs::path folder_;
    ScopedEnvironment environment_;
};

TEST_F(AutostartEntryTest, OnWritesADesktopEntryOffRemovesIt) {
    EXPECT_FALSE(app::autostart_enabled());
    EXPECT_TRUE(app::disable_autostart().ok()) << "nothing to remove is no failure";

    const local::Status on = app::enable_autostart();
    ASSERT_TRUE(on.ok()) << on.error();
    EXPECT_EQ(app::autostart_entry_path(), entry().string());
    EXPECT_TRUE(app::autostart_enabled());
    const std::string text = file_text(entry());
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    for (const char* line : {"Type=Application\n", "Icon=io.github.snipapp.SnipApp\n",
                             "X-GNOME-Autostart-enabled=true\n", "Name=Mirelo OCR Snip\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(exec_line(text), "\"" + own_path() + "\" --background");

    // Written again over an entry of another executable, as at every start while on.
    std::ofstream(entry()) << "[Desktop Entry]\nExec=/old/place/snip_app --background\n";
    ASSERT_TRUE(app::enable_autostart().ok());
    EXPECT_EQ(exec_line(file_text(entry())), "\"" + own_path() + "\" --background");

    const local::Status off = app::disable_autostart();
    ASSERT_TRUE(off.ok()) << off.error();
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(app::autostart_enabled());
}

TEST_F(AutostartEntryTest, TheSnipAppOnThePathIsNamedByItsNameAlone) {
    fs::create_directories(folder_ / "bin");
    fs::create_symlink(own_path(), folder_ / "bin/snip_app");
    ASSERT_TRUE(app::enable_autostart().ok());
    EXPECT_EQ(exec_line(file_text(entry())), "snip_app --background");

    // Another program of that name on the PATH is not this one.
    fs::remove(folder_ / "bin/snip_app");
    std::ofstream(folder_ / "bin/snip_app") << "#!/bin/sh\n";
    fs::permissions(folder_ / "bin/snip_app", fs::perms::owner_all);
    ASSERT_TRUE(app::enable_autostart().ok());
    EXPECT_EQ(exec_line(file_text(entry())), "\"" + own_path() + "\" --background");
}

// The base directory rules: unset or relative, the folder under HOME.
TEST_F(AutostartEntryTest, WithoutAnAbsoluteConfigHomeTheEntryGoesUnderHome) {
    const fs::path in_home = folder_ / "home/.config/autostart/io.github.snipapp.SnipApp.desktop";
    for (const char* value : {"", "relative/config"}) {
        SCOPED_TRACE(value);
        environment_.set("XDG_CONFIG_HOME", value);
        EXPECT_EQ(app::autostart_entry_path(), in_home.string());
        ASSERT_TRUE(app::enable_autostart().ok());
        EXPECT_TRUE(fs::exists(in_home));
        ASSERT_TRUE(app::disable_autostart().ok());
        EXPECT_FALSE(fs::exists(in_home));
    }
}

// A file where the folder should be stops root as well as anyone.
TEST_F(AutostartEntryTest, AnAutostartFolderThatCannotBeMadeIsAFailureThatSaysWhere) {
    fs::create_directories(folder_ / "config");
    std::ofstream(folder_ / "config/autostart") << "not a folder";
    const local::Status on = app::enable_autostart();
    ASSERT_FALSE(on.ok());
    EXPECT_NE(on.error().find((folder_ / "config/autostart").string()), std::string::npos)
        << on.error();
    EXPECT_FALSE(app::autostart_enabled());
}

}  // namespace
}  // namespace snip::test
