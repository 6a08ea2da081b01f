// The quick snip: the window's snip flow started from outside the window, its text on the
// clipboard with a notification, its failures in the same boxes, and the window left as it was.
#include <gtest/gtest.h>

#include <optional>

#include "flow_fixture.h"
#include "local/plain_text.h"

namespace snip::test {
namespace {

using namespace flow_paths;
namespace fs = std::filesystem;

struct Notification {
    std::string title;
    std::string text;
};

class QuickSnipTest : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        app_->notify = [this](const QString& title, const QString& text,
                              std::function<void()> on_failure) {
            notifications_.push_back({title.toStdString(), text.toStdString()});
            if (!notification_service_)
                on_failure();
        };
        shot_ = picture("snip.png", 40, 30);
        fake_snip_child(shot_.string());
    }

    // Starts a quick snip with the window shown or hidden and waits for the flow's quiet end.
    void quick_snip(bool window_shown) {
        root_->setVisible(window_shown);
        app_->quick_snip();
        ASSERT_TRUE(pump_until([&] { return app_->snip_btn->isEnabled(); })) << status();
        ASSERT_TRUE(settle());
    }

    std::vector<Notification> notifications_;
    bool notification_service_ = true;
    fs::path shot_;
};

TEST_F(QuickSnipTest, TextGoesToTheClipboardWithANotificationAndNoExport) {
    const std::string text = "# Xin chào\n\nđoạn một <b>&</b> " + std::string(100, 'x');
    script_conversion(text);
    for (const bool window_shown : {false, true}) {
        SCOPED_TRACE(window_shown ? "window shown" : "window hidden");
        notifications_.clear();
        dialogs_.set_clipboard_text("");
        quick_snip(window_shown);

        EXPECT_EQ(dialogs_.clipboard(), text);
        ASSERT_EQ(notifications_.size(), 1u);
        EXPECT_EQ(notifications_[0].title, "Mirelo OCR");
        // One line, the start of the text as it is, cut.
        EXPECT_EQ(notifications_[0].text, "Đã copy vào clipboard: # Xin chào đoạn một <b>&</b> " +
                                              std::string(80 - 29, 'x') + "…");
        EXPECT_EQ(status(), "Đã copy text vào clipboard ✅");
        EXPECT_EQ(root_->isVisible(), window_shown);
        EXPECT_TRUE(dialogs_.calls().empty()) << "no box and no save dialog";
        // The window's copy button gives the same text later.
        EXPECT_EQ(app_->converted_text, text);
        EXPECT_EQ(enabled_buttons(),
                  (std::vector<std::string>{"login_btn", "snip_btn", "upload_btn", "copy_btn",
                                            "logout_btn"}));
    }
    EXPECT_TRUE(service().requests_to(EXPORT).empty());
    EXPECT_EQ(service().requests_to(UPLOAD).size(), 2u);
}

// Plain text chosen in the settings: the clipboard and the notification get the text without its
// Markdown; the window's copy button still gives the Markdown.
TEST_F(QuickSnipTest, PlainTextChosenCopiesTheTextWithoutItsMarkdown) {
    const std::string markdown =
        "# Kết quả\n\n**đậm** và \\*sao\\*\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
    const std::string plain = local::plain_text_from_markdown(markdown);
    ASSERT_NE(plain, markdown);
    script_conversion(markdown);
    app_->quick_snip_copies_plain_text = [] { return true; };
    quick_snip(false);
    EXPECT_EQ(dialogs_.clipboard(), plain);
    ASSERT_EQ(notifications_.size(), 1u);
    EXPECT_EQ(notifications_[0].text,
              "Đã copy vào clipboard: " + QString::fromStdString(plain).simplified().toStdString());
    EXPECT_EQ(app_->converted_text, markdown);

    app_->copy_btn->click();
    EXPECT_EQ(dialogs_.clipboard(), markdown);
}

// Without a notification service the status line carries what the notification would have said.
TEST_F(QuickSnipTest, WithoutNotificationsTheStatusLineSaysIt) {
    script_conversion("chữ");
    notification_service_ = false;
    quick_snip(false);
    EXPECT_EQ(dialogs_.clipboard(), "chữ");
    EXPECT_EQ(status(), "Đã copy vào clipboard: chữ");
}

// What fails ends in the window's boxes, on their own while the window is hidden; nothing reaches
// the clipboard, and the window stays as it was.
TEST_F(QuickSnipTest, FailuresEndInTheWindowsBoxesAndLeaveTheClipboardAlone) {
    struct Failure {
        const char* name;
        std::function<void()> script;  // on top of a good service
        const char* box_title;
        const char* final_status;
    };
    const std::vector<Failure> failures = {
        {"session refused",
         [this] {
             service().reply("GET", paths::CHECK, ScriptedReply::json(R"({"status": "x"})"));
         },
         "Blocked", "✅ Đăng nhập thành công"},
        {"the child gives no file", [this] { fake_snip_child(""); }, "Snip error", ""},
        {"upload refused",
         [this] { service().reply("POST", UPLOAD, ScriptedReply::json(R"({"status": "error"})")); },
         "Upload failed", "Upload thất bại"},
        {"conversion refused",
         [this] { service().reply("POST", CONVERT, ScriptedReply::json(R"({"status": "fail"})")); },
         "Convert failed", "Convert thất bại"},
    };
    for (const Failure& failure : failures) {
        for (const bool window_shown : {false, true}) {
            SCOPED_TRACE(std::string(failure.name) + (window_shown ? ", shown" : ", hidden"));
            TearDown();
            SetUp();
            script_conversion();
            failure.script();
            const size_t before = dialogs_.calls().size();  // the recorder outlives the window
            quick_snip(window_shown);
            const auto calls = dialogs_.calls();
            ASSERT_EQ(calls.size(), before + 1);
            EXPECT_EQ(calls[before].kind, "error");
            EXPECT_EQ(calls[before].title, failure.box_title);
            EXPECT_EQ(dialogs_.box_parents()[before], window_shown ? root_ : nullptr);
            EXPECT_EQ(status(), failure.final_status);
            EXPECT_EQ(root_->isVisible(), window_shown);
            EXPECT_EQ(dialogs_.clipboard(), "");
            EXPECT_TRUE(notifications_.empty());
        }
    }
}

TEST_F(QuickSnipTest, ACancelLeavesTheWindowAsItWas) {
    fake_snip_child(shot_.string(), overlay::CANCELLED_EXIT_CODE);
    for (const bool window_shown : {false, true}) {
        quick_snip(window_shown);
        EXPECT_EQ(status(), "Đã hủy snip");
        EXPECT_EQ(root_->isVisible(), window_shown);
        EXPECT_TRUE(dialogs_.calls().empty());
        EXPECT_TRUE(notifications_.empty());
    }
    EXPECT_TRUE(service().requests_to(UPLOAD).empty());
}

// Nobody logged in: the window comes up with its login panel and asks for a login; no session
// check, no overlay.
TEST_F(QuickSnipTest, LoggedOutItAsksForALoginAndStartsNothing) {
    app_->logout_btn->click();
    ASSERT_TRUE(pump_until([&] { return app_->login_panel_shown(); }));
    ASSERT_TRUE(settle());
    root_->hide();
    const auto requests_before = service().requests().size();

    app_->quick_snip();
    EXPECT_TRUE(root_->isVisible());
    EXPECT_TRUE(app_->login_frame->isVisible());
    EXPECT_EQ(status(), "Vui lòng đăng nhập để chụp nhanh.");
    ASSERT_TRUE(settle());
    EXPECT_FALSE(child_ran());
    EXPECT_EQ(service().requests().size(), requests_before);
}

// A quick snip while a snip runs is dropped: one overlay at a time.
TEST_F(QuickSnipTest, WhileASnipRunsAnotherIsNotStarted) {
    script_conversion();
    app_->snip_btn->click();
    app_->quick_snip();
    ASSERT_TRUE(pump_until([&] { return app_->snip_btn->isEnabled(); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(service().requests_to(UPLOAD).size(), 1u);
    EXPECT_EQ(service().requests_to(EXPORT).size(), 1u);  // the window's snip ended as usual
    EXPECT_TRUE(notifications_.empty());
}

// A snip runs from its start to whichever of its endings comes: a second quick snip meanwhile is
// refused, and one after the ending is taken.
TEST_F(QuickSnipTest, EveryEndingOfASnipLetsTheNextOneStart) {
    struct Ending {
        const char* name;
        std::function<void()> script;  // on top of a good service
        bool logout;                   // the user logs out while the snip runs, then in again
    };
    const std::vector<Ending> endings = {
        {"text", [] {}, false},
        {"cancel", [this] { fake_snip_child(shot_.string(), overlay::CANCELLED_EXIT_CODE); },
         false},
        {"no picture", [this] { fake_snip_child(""); }, false},
        {"session refused",
         [this] {
             service().reply("GET", paths::CHECK, ScriptedReply::json(R"({"status": "x"})"));
         },
         false},
        {"upload refused",
         [this] { service().reply("POST", UPLOAD, ScriptedReply::json(R"({"status": "error"})")); },
         false},
        {"conversion refused",
         [this] { service().reply("POST", CONVERT, ScriptedReply::json(R"({"status": "fail"})")); },
         false},
        {"logout", [] {}, true},
    };
    const std::string checking = "Đang kiểm tra session...";
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        TearDown();
        SetUp();
        script_conversion();
        ending.script();
        root_->hide();
        app_->quick_snip();
        EXPECT_EQ(status(), checking);
        app_->status_lbl->setText(QStringLiteral("-"));
        app_->quick_snip();
        EXPECT_EQ(status(), "-") << "a second snip started";
        if (ending.logout)
            app_->logout_btn->click();
        ASSERT_TRUE(settle());
        if (ending.logout)
            login();

        app_->quick_snip();
        EXPECT_EQ(status(), checking) << "the next quick snip was refused";
        ASSERT_TRUE(settle());
    }
}

// The snip button's look is the window's business: turned off for any other reason it doesn't
// stop a quick snip, and turned back on while a snip runs (a file's conversion ending) it doesn't
// let a second one start.
TEST_F(QuickSnipTest, TheSnipButtonIsNotTheRecordOfASnip) {
    script_conversion("chữ");
    root_->hide();
    app_->snip_btn->setEnabled(false);
    app_->quick_snip();
    ASSERT_TRUE(pump_until([&] { return dialogs_.clipboard() == "chữ"; })) << status();
    ASSERT_TRUE(settle());

    // A snip child that holds its overlay until the test lets it go.
    const fs::path go = home() / "go";
    const fs::path script = home() / "held_snip";
    std::ofstream(script) << "#!/bin/sh\ntouch '" << (home() / "child_ran").string()
                          << "'\ni=0\nwhile [ ! -e '" << go.string()
                          << "' ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\n"
                          << "printf '%s\\n' '" << shot_.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    app_->snip_launch.program = script.string();
    notifications_.clear();
    app_->quick_snip();
    ASSERT_TRUE(pump_until([&] { return child_ran(); }));

    dialogs_.next_open_file = picture("file.png", 20, 20).string();
    app_->upload_btn->click();
    ASSERT_TRUE(wait_for_status_prefix("Hủy lưu file"));  // the file's text came, its export ended
    ASSERT_TRUE(app_->snip_btn->isEnabled());
    app_->quick_snip();
    EXPECT_EQ(status(), "Hủy lưu file") << "a second snip started";

    std::ofstream(go) << "";
    ASSERT_TRUE(pump_until([&] { return !notifications_.empty(); }));
    ASSERT_TRUE(settle());
    // The first quick snip, the file, the held quick snip: no other.
    EXPECT_EQ(service().requests_to(UPLOAD).size(), 3u);
    EXPECT_EQ(notifications_.size(), 1u);
}

// Where the text goes is a step handed to the flow: a third ending gets the text, the run and
// the upload (none when the cache knew the picture), and the window's ending is not run.
TEST_F(QuickSnipTest, TheEndingIsAStepHandedToTheFlow) {
    struct Delivered {
        std::string text;
        std::string source;
        std::optional<std::string> session_id;
    };
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "converted");
        TearDown();
        SetUp();
        script_conversion("từ dịch vụ");
        dialogs_.set_clipboard_text("");
        notifications_.clear();
        if (cached)
            cache_knows(shot_, "từ bộ nhớ đệm");
        std::vector<Delivered> delivered;
        app_->snip_from_outside([&](const std::string& text, const app::App::FlowRun& run,
                                    const std::optional<std::string>& session_id) {
            delivered.push_back({text, run.source, session_id});
        });
        ASSERT_TRUE(pump_until([&] { return !delivered.empty(); })) << status();
        ASSERT_TRUE(settle());
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].text, cached ? "từ bộ nhớ đệm" : "từ dịch vụ");
        EXPECT_EQ(delivered[0].source, "snip");
        EXPECT_EQ(delivered[0].session_id,
                  cached ? std::nullopt : std::optional<std::string>("sid-1"));
        EXPECT_EQ(app_->history.entries().at(0).text, delivered[0].text);
        EXPECT_TRUE(app_->converted_text.empty()) << "the window's ending ran";
        EXPECT_TRUE(service().requests_to(EXPORT).empty());
        EXPECT_TRUE(dialogs_.clipboard().empty());
        EXPECT_TRUE(notifications_.empty());
        // It has ended: the next snip starts.
        app_->quick_snip();
        EXPECT_EQ(status(), "Đang kiểm tra session...");
        ASSERT_TRUE(settle());
    }
}

}  // namespace
}  // namespace snip::test
