// Main mode as the program builds it, on the offscreen platform with a private X server for its
// global key: the window's flows reached from a later start, and the end of main mode, which lets
// everything go in order (the waiting snip child, the key), so that a second main mode can follow
// in the same process.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../local/memory_credential_store.h"
#include "app/main_mode.h"
#include "app_fixture.h"
#include "flow_fixture.h"
#include "support/environment.h"
#include "support/private_xvfb.h"

namespace snip::test {
namespace {

namespace fs = std::filesystem;
using app::InstanceRequest;

class MainModeTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        ASSERT_TRUE(folder_.isValid());
        home_ = folder_.path().toStdString();
        environment_.set(HOME_VARIABLE, home_.string());
        environment_.set("TMPDIR", home_.string());
        environment_.set("DISPLAY", xvfb_.display());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString((home_ / "config").string()));
        picture_ = (home_ / "snip.png").string();
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        ASSERT_TRUE(image.save(QString::fromStdString(picture_), "PNG"));
        script_service();
    }
    void TearDown() override {
        settle_workers();
        mode_.reset();
    }

    void script_service() {
        service().reply("POST", "/users/api/login/",
                        ScriptedReply::json(R"({"status": "ok"})").cookie("sessionid=s1; Path=/"));
        service().reply("GET", "/users/api/check_session/",
                        ScriptedReply::json(R"({"status": "ok"})"));
        service().reply("GET", "/accounts/login/", ScriptedReply::html("<html>login</html>"));
        service().reply("GET", "/dokrav2/api/quota/",
                        ScriptedReply::json(R"({"status": "ok", "used_total": 1, )"
                                            R"("max_total_pages": 100, "remaining_total": 99})"));
        service().reply("POST", paths::LOGOUT, ScriptedReply::json(R"({"status": "ok"})"));
        service().reply("POST", flow_paths::UPLOAD,
                        ScriptedReply::json(R"({"status": "success", "session_id": "sid-1"})"));
        service().reply("POST", flow_paths::CONVERT,
                        ScriptedReply::json(R"({"status": "pending", "task_id": "t1"})"));
        service().reply("GET", flow_paths::RESULT,
                        ScriptedReply::json(R"({"status": "success", "text": "chữ từ ảnh"})"));
    }

    // A snip child that waits when started ahead, as the real one does, and notes each step.
    app::MainMode::Parts parts() {
        const fs::path script = home_ / "snip_child";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "echo \"start $*\" >> '"
                              << events_file().string()
                              << "'\n"
                                 "if [ \"$2\" = --standby ]; then\n"
                                 "  if read line && [ \"$line\" = show ]; then echo shown; else\n"
                                 "    echo dismissed >> '"
                              << events_file().string()
                              << "'; exit 11; fi\n"
                                 "fi\n"
                                 "printf '%s\\n' '"
                              << picture_ << "'\n";
        fs::permissions(script, fs::perms::owner_all);

        app::MainMode::Parts parts;
        auto dialogs = std::make_unique<FakeDialogs>();
        dialogs_ = dialogs.get();
        parts.dialogs = std::move(dialogs);
        auto store = std::make_unique<MemoryCredentialStore>();
        if (remembered_password_)
            store->passwords["0901234567"] = *remembered_password_;
        parts.credential_store = std::move(store);
        parts.history_file = (home_ / "history.json").string();
        app::InstanceChannel::Claim claim =
            app::InstanceChannel::claim(instance_name(), InstanceRequest::Show);
        EXPECT_EQ(claim.outcome, app::InstanceChannel::Outcome::First);
        parts.instance_channel = std::move(claim.channel);
        parts.snip_launch.program = script.string();
        return parts;
    }

    void build(InstanceRequest first_request = InstanceRequest::Show) {
        mode_ = std::make_unique<app::MainMode>(parts(), first_request);
        app::App& app = mode_->app();
        app.poll = {std::chrono::milliseconds(1), 300};
        app.notify = [this](const QString&, const QString& text, std::function<void()>) {
            notifications_.push_back(text.toStdString());
        };
        QObject::connect(mode_.get(), &app::MainMode::ended, [this] { ++ended_; });
    }

    void login() {
        app::App& app = mode_->app();
        app.email_entry->setText(QStringLiteral("0901234567"));
        app.pass_entry->setText(QStringLiteral("secret"));
        app.login_btn->click();
        ASSERT_TRUE(pump_until([&] { return app.logout_btn->isEnabled(); }));
        // The snip child started ahead waits for its line.
        ASSERT_TRUE(pump_until([&] { return events() == Events{"start --qt-snip --standby"}; }))
            << events().size();
    }

    // A later start of the program, on a thread of its own while this (UI) thread answers.
    bool hand(InstanceRequest request) {
        auto handed = std::async(std::launch::async, [this, request] {
            return app::InstanceChannel::claim(instance_name(), request, std::chrono::seconds(2))
                       .outcome == app::InstanceChannel::Outcome::HandedOver;
        });
        pump_until(
            [&] { return handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return handed.get();
    }

    QString instance_name() const { return QString::fromStdString((home_ / "instance").string()); }

    using Events = std::vector<std::string>;
    fs::path events_file() const { return home_ / "events"; }
    Events events() const {
        Events lines;
        std::ifstream in(events_file());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    void settle_workers() {
        ASSERT_TRUE(pump_until([] { return app::running_workers() == 0; }));
    }

    PrivateXvfb xvfb_;
    ScopedEnvironment environment_;
    QTemporaryDir folder_;
    fs::path home_;
    std::string picture_;
    FakeDialogs* dialogs_ = nullptr;
    std::unique_ptr<app::MainMode> mode_;
    std::vector<std::string> notifications_;
    int ended_ = 0;
    std::optional<std::string> remembered_password_;  // for 0901234567, in the credential store
};

// What a later start asks for reaches the running one's flows: the window comes forward, and a
// quick snip is shown by the child waiting since the login, its text on the clipboard.
TEST_F(MainModeTest, ALaterStartsWishReachesTheWindowAndTheQuickSnip) {
    build();
    ASSERT_TRUE(pump_until([&] { return mode_->window().isVisible(); }));
    login();
    ASSERT_TRUE(pump_until([] { return app::running_workers() == 0; }));

    mode_->window().hide();
    ASSERT_TRUE(hand(InstanceRequest::Show));
    ASSERT_TRUE(pump_until([&] { return mode_->window().isVisible(); }));

    ASSERT_TRUE(hand(InstanceRequest::QuickSnip));
    ASSERT_TRUE(pump_until([&] { return dialogs_->clipboard() == "chữ từ ảnh"; }))
        << mode_->app().status_lbl->text().toStdString();
    ASSERT_TRUE(pump_until([&] { return events().size() == 2; }));
    EXPECT_EQ(events(), (Events{"start --qt-snip --standby", "start --qt-snip --standby"}))
        << "the waiting child showed the snip and the next one waits";
    EXPECT_EQ(notifications_, std::vector<std::string>{"Đã copy vào clipboard: chữ từ ảnh"});
    EXPECT_EQ(mode_->app().history.entries().size(), 1u);
}

// Main mode ends, after its window has closed (logged out) or as it stands (logged in, a snip
// child waiting): the waiting child and the global key are let go, nobody listens for later
// starts, and a second main mode in the same process takes the key and works as the first did.
TEST_F(MainModeTest, ItEndsInOrderAndASecondOneFollows) {
    const QKeySequence keys = app::Settings().shortcut;
    app::GlobalShortcut other([] {});
    for (const bool close_first : {true, false}) {
        SCOPED_TRACE(close_first ? "window closed first" : "ended as it stands");
        fs::remove(events_file());
        ended_ = 0;
        build();
        EXPECT_NE(mode_->app().status_lbl->text(),
                  app::grab_outcome_text(app::GrabOutcome::Taken, keys))
            << "the key is still held by the main mode before";
        EXPECT_EQ(other.grab(keys), app::GrabOutcome::Taken) << "main mode holds the key";
        login();
        settle_workers();

        if (close_first) {
            const auto logouts = service().requests_to(paths::LOGOUT).size();
            mode_->window().close();
            EXPECT_EQ(ended_, 1);
            EXPECT_FALSE(mode_->window().isVisible());
            EXPECT_EQ(service().requests_to(paths::LOGOUT).size(), logouts + 1);
            // On the way out neither a later start nor the key brings anything back.
            mode_->follow(InstanceRequest::QuickSnip);
            mode_->follow(InstanceRequest::Show);
            EXPECT_FALSE(mode_->window().isVisible());
            settle_workers();
        }
        mode_.reset();
        EXPECT_EQ(ended_, close_first ? 1 : 0);
        EXPECT_TRUE(pump_until([&] { return events().size() == 2; }));
        EXPECT_EQ(events(), (Events{"start --qt-snip --standby", "dismissed"}))
            << "the waiting child is gone with main mode";
        EXPECT_EQ(other.grab(keys), app::GrabOutcome::Grabbed) << "the key is free again";
        other.release();  // and let go of by the test
        EXPECT_FALSE(hand(InstanceRequest::Show)) << "nobody listens any more";
    }
}

// While "Khởi động cùng hệ thống" is on, every start writes the entry again for the executable
// that runs: one moved since would otherwise start the old copy, or nothing. Off, an entry found
// there is the user's own business.
TEST_F(MainModeTest, AtStartTheAutostartEntryNamesTheRunningExecutableWhileTheSettingIsOn) {
    environment_.set("XDG_CONFIG_HOME", (home_ / "xdg").string());
    const fs::path entry = home_ / "xdg/autostart/io.github.snipapp.SnipApp.desktop";
    const std::string stale = "[Desktop Entry]\nExec=/old/place/snip_app --background\n";
    const std::string own_exec =
        "Exec=\"" +
        QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath().toStdString() +
        "\" --background\n";
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        fs::create_directories(entry.parent_path());
        std::ofstream(entry) << stale;
        app::Settings settings;
        settings.start_with_system = on;
        app::save_settings(settings);
        build();
        std::ifstream in(entry);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        if (on)
            EXPECT_NE(text.find(own_exec), std::string::npos) << text;
        else
            EXPECT_EQ(text, stale);
        settle_workers();
        mode_.reset();
    }
}

// Started by the desktop where it has no tray: nothing would show that the program runs, so the
// window shows as on any start, and what follows the first frame follows it.
TEST_F(MainModeTest, BackgroundWithoutATrayShowsTheWindowAsAnyStart) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has a tray";
    remembered_password_ = "secret";
    std::ofstream(home_ / ".mirelo_login.json") << R"({"email": "0901234567"})";
    build(InstanceRequest::Background);
    ASSERT_TRUE(pump_until([&] { return mode_->window().isVisible(); }));
    EXPECT_TRUE(pump_until([&] { return mode_->app().pass_entry->text() == "secret"; }));
    EXPECT_EQ(mode_->app().email_entry->text(), "0901234567");
    // A later start by the desktop leaves it as it is.
    mode_->window().hide();
    ASSERT_TRUE(hand(InstanceRequest::Background));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(mode_->window().isVisible());
}

// The login at start follows the setting: on, it begins once the remembered login is read, and a
// quick snip asked for by the same start (`--snip`) waits for it instead of asking for a login;
// if it fails, the window shows the reason and nothing is snipped. Off, nothing is sent.
TEST_F(MainModeTest, AQuickSnipAtStartWaitsForTheLoginAtStart) {
    struct Case {
        const char* what;
        bool auto_login;
        const char* password_reply;
        std::string clipboard;
        std::string status_start;
    };
    const Case cases[] = {
        {"logged in", true, R"({"status": "ok"})", "chữ từ ảnh", "Đã copy text vào clipboard"},
        {"refused", true, R"({"status": "error", "message": "Sai mật khẩu"})", "",
         "❌ Không tự động đăng nhập được: Sai mật khẩu"},
        {"setting off", false, R"({"status": "ok"})", "", "Vui lòng đăng nhập để chụp nhanh."},
    };
    remembered_password_ = "secret";
    std::ofstream(home_ / ".mirelo_login.json") << R"({"email": "0901234567"})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(events_file());
        notifications_.clear();
        service().reply("POST", "/users/api/login/",
                        ScriptedReply::json(c.password_reply).cookie("sessionid=s1; Path=/"));
        app::Settings settings;
        settings.auto_login = c.auto_login;
        app::save_settings(settings);
        const auto logins = service().requests_to("/users/api/login/").size();

        build(InstanceRequest::QuickSnip);
        app::App& app = mode_->app();
        ASSERT_TRUE(pump_until([&] {
            return app.status_lbl->text().startsWith(QString::fromStdString(c.status_start));
        })) << app.status_lbl->text().toStdString();
        settle_workers();
        EXPECT_EQ(dialogs_->clipboard(), c.clipboard);
        EXPECT_TRUE(dialogs_->calls().empty());
        EXPECT_EQ(service().requests_to("/users/api/login/").size(),
                  logins + (c.auto_login ? 1 : 0));
        EXPECT_TRUE(mode_->window().isVisible());
        if (c.clipboard.empty()) {
            EXPECT_TRUE(app.login_panel_shown());
            EXPECT_TRUE(events().empty()) << "a snip child started";
        }
        mode_.reset();
    }
}

}  // namespace
}  // namespace snip::test
