// The real snip_app in main mode on a private X server, against the test service: the window
// appears, a user logs in with the keyboard, the quota line shows, and closing the window logs
// out and ends the process with code 0. And when the X server goes away the program ends once,
// as Qt ends a program that lost its display.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "built_in_service.h"
#include "desktop.h"
#include "support/private_xvfb.h"
#include "x11_probe.h"

namespace snip::test {
namespace {

std::string run(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(20000);
    return p.readAllStandardOutput().trimmed().toStdString();
}

// A home and a desktop of the test's own for the program on `display`.
QProcessEnvironment program_environment(const QTemporaryDir& home, const std::string& display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display));
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
    env.remove("QT_QPA_PLATFORM");
    // No session bus: libdbus would otherwise start one for the display, which outlives the run.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return env;
}

TEST(MainModeEndToEnd, LoginShowsQuotaAndClosingLogsOutAndExitsZero) {
    BuiltInService service;
    PrivateXvfb xvfb;
    service->reply("POST", "/users/api/login/",
                   ScriptedReply::json(R"({"status": "ok"})").cookie("sessionid=e2e; Path=/"));
    service->reply("GET", "/users/api/check_session/", ScriptedReply::json(R"({"status": "ok"})"));
    service->reply("GET", "/accounts/login/", ScriptedReply::html("<html>login page</html>"));
    service->reply("GET", "/dokrav2/api/quota/",
                   ScriptedReply::json(R"({"status": "ok", "used_total": 97, "max_total_pages": 100,
                                          "remaining_total": 3})"));
    service->reply("POST", "/users/api/logout/", ScriptedReply::json(R"({"status": "ok"})"));

    QTemporaryDir home;
    const QProcessEnvironment env = program_environment(home, xvfb.display());

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(SNIP_E2E_APP), QStringList());
    ASSERT_TRUE(app.waitForStarted(10000));

    const std::string window_id = run(
        "xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Mirelo OCR/DOKRA V2$"}, env);
    ASSERT_FALSE(window_id.empty()) << "the main window did not appear";
    const unsigned long window = std::stoul(window_id.substr(0, window_id.find('\n')));

    const auto status_colour_lines = [&] {
        return text_lines_in_colour(xvfb.display(), 255, 204, 0);
    };
    ASSERT_TRUE(wait_until([&] { return status_colour_lines() == 1; }, 5s))
        << "only the status line is shown before a login";

    const QString id = QString::number(window);
    run("xdotool", {"windowfocus", "--sync", id}, env);
    std::this_thread::sleep_for(300ms);
    run("xdotool", {"type", "--delay", "20", "0901234567"}, env);
    run("xdotool", {"key", "Tab"}, env);
    run("xdotool", {"type", "--delay", "20", "  s3cret pw  "}, env);
    run("xdotool", {"key", "Tab", "space"}, env);

    ASSERT_TRUE(
        wait_until([&] { return !service->requests_to("/dokrav2/api/quota/").empty(); }, 20s))
        << "no quota request after the login";
    EXPECT_TRUE(wait_until([&] { return status_colour_lines() >= 3; }, 5s))
        << "status line and the two quota lines should show";
    const auto logins = service->requests_to("/users/api/login/");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].body, R"({"username":"0901234567","password":"s3cret pw"})");
    EXPECT_EQ(service->requests_to("/users/api/check_session/").at(0).cookies.at("sessionid"),
              "e2e");

    send_close_request(xvfb.display(), window);
    ASSERT_TRUE(app.waitForFinished(15000)) << "the process did not end after the close request";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    const auto all = service->requests();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().path, "/users/api/logout/");
    EXPECT_EQ(all.back().cookies.at("sessionid"), "e2e");
}

// The X server ends under the running program, its shortcut held: Qt ends the process with code 1
// and its one line about the broken connection; nothing after that reaches the dead connection,
// so no fatal I/O error of Xlib ends it a second time from inside that exit.
TEST(MainModeEndToEnd, TheDisplayGoingAwayEndsTheProgramOnce) {
    std::string display;
    pid_t server = start_x_server({"Xvfb", "-screen", "0", "640x480x24"}, "", &display);
    QTemporaryDir home;
    const QProcessEnvironment env = program_environment(home, display);

    QProcess app;
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(SNIP_E2E_APP), QStringList());
    ASSERT_TRUE(app.waitForStarted(10000));
    // The shortcut is taken before the window shows.
    const std::string window_id = run(
        "xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Mirelo OCR/DOKRA V2$"}, env);
    EXPECT_FALSE(window_id.empty()) << "the main window did not appear";

    stop_x_server(server);
    const bool ended = app.waitForFinished(15000);
    if (!ended) {
        app.kill();
        app.waitForFinished(-1);
    }
    ASSERT_TRUE(ended) << "the program outlived its display";
    const std::string errors = app.readAllStandardError().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << errors;
    EXPECT_EQ(app.exitCode(), 1) << errors;
    const auto count = [&](const std::string& text) {
        size_t found = 0;
        for (size_t at = errors.find(text); at != std::string::npos; at = errors.find(text, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("The X11 connection broke"), 1u) << errors;
    EXPECT_EQ(count("XIO:"), 0u) << errors;
}

// Two starts at the same moment, five times over, with the display spelled as users and tools
// spell it: each time one program runs and the other hands over and ends with 0.
TEST(MainModeEndToEnd, StartsAtTheSameMomentMakeOneProgramWhateverTheDisplaysSpelling) {
    BuiltInService service;
    PrivateXvfb xvfb;
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    const QString number = QString::fromStdString(xvfb.display()).mid(1);
    const std::pair<QString, QString> rounds[] = {
        {":" + number, ":" + number},
        {":" + number, ":" + number + ".0"},
        {"unix:" + number, ":" + number},
        {":" + number + ".0", "unix:" + number + ".0"},
        {"unix:" + number, "unix/unix:" + number + ".0"},
    };
    for (const auto& [one, other] : rounds) {
        SCOPED_TRACE((one + " and " + other).toStdString());
        QProcess starts[2];
        const QString displays[2] = {one, other};
        for (int i = 0; i < 2; ++i) {
            QProcessEnvironment own = env;
            own.insert("DISPLAY", displays[i]);
            starts[i].setProcessEnvironment(own);
            starts[i].setProcessChannelMode(QProcess::ForwardedChannels);
        }
        for (QProcess& start : starts)
            start.start(QStringLiteral(SNIP_E2E_APP), QStringList());
        for (QProcess& start : starts)
            ASSERT_TRUE(start.waitForStarted(10000));
        const auto ended = [&]() -> QProcess* {
            for (QProcess& start : starts)
                if (start.state() == QProcess::NotRunning)
                    return &start;
            return nullptr;
        };
        const bool one_ended = wait_until(
            [&] {
                for (QProcess& start : starts)
                    start.waitForFinished(10);
                return ended() != nullptr;
            },
            60s);
        EXPECT_TRUE(one_ended) << "both kept running";
        if (one_ended) {
            QProcess* loser = ended();
            QProcess* winner = loser == &starts[0] ? &starts[1] : &starts[0];
            EXPECT_EQ(loser->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(loser->exitCode(), 0) << "the later start did not hand over";
            EXPECT_TRUE(wait_until(
                [&] {
                    return !run("xdotool",
                                {"search", "--onlyvisible", "--name", "^Mirelo OCR/DOKRA V2$"},
                                winner->processEnvironment())
                                .empty();
                },
                60s))
                << "the running one shows no window";
            EXPECT_EQ(winner->state(), QProcess::Running) << "the instance ended too";
        }
        for (QProcess& start : starts) {
            start.terminate();
            if (!start.waitForFinished(15000)) {
                start.kill();
                start.waitForFinished(-1);
            }
        }
    }
}

}  // namespace
}  // namespace snip::test
