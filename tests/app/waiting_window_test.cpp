// Waits for the service never freeze the window: while a session check, a logout or a quota
// request is held back, the window paints, takes focus and keeps its timers, and says what it
// is waiting for; the outcome is the one the wait would have had on the UI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <thread>

#include "flow_fixture.h"

namespace snip::test {
namespace {

using namespace flow_paths;
using namespace std::chrono_literals;

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

class WaitingWindowTest : public FlowTest {
protected:
    // While `still_waiting` holds: a repaint is asked for and done, a timer fires, and focus
    // moves to another widget. Each of them needs the UI thread to be free.
    void expect_answering_while(const std::function<bool()>& still_waiting, QWidget* focus_target) {
        QApplication::setActiveWindow(root_);
        PaintCounter counter(root_);
        bool timer_fired = false;
        QTimer::singleShot(50ms, [&] { timer_fired = true; });
        root_->update();
        focus_target->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(pump_until([&] {
            return timer_fired && counter.paints > 0 && QApplication::focusWidget() == focus_target;
        }));
        EXPECT_TRUE(still_waiting()) << "the wait ended before the window was tried";
    }
};

TEST_F(WaitingWindowTest, ASlowSessionCheckBeforeASnipLeavesTheWindowAnswering) {
    const std::filesystem::path shot = picture("snip.png", 64, 48);
    fake_snip_child(shot.string());
    script_conversion();
    dialogs_.next_save_file = (desktop() / "mirelo.docx").string();
    service().reply("GET", paths::CHECK, ScriptedReply::json(R"({"status": "ok"})").after(4s));

    app_->snip_btn->click();
    EXPECT_FALSE(app_->snip_btn->isEnabled());
    EXPECT_EQ(status(), "Đang kiểm tra session...");
    EXPECT_FALSE(root_->isHidden());
    expect_answering_while([&] { return status() == "Đang kiểm tra session..." && !child_ran(); },
                           app_->upload_btn);

    // Held: the snip goes on exactly as it did when the window waited.
    ASSERT_TRUE(pump_until([&] { return status() == "Mở snipper..." || child_ran(); }));
    ASSERT_TRUE(wait_for_status_prefix("Đã lưu: ")) << status();
    EXPECT_TRUE(child_ran());
    EXPECT_TRUE(app_->snip_btn->isEnabled());
    EXPECT_EQ(app_->converted_text, "# Xin chào\n\nđoạn một");
}

TEST_F(WaitingWindowTest, ASessionCheckThatIsNotHeldEndsAsBeforeWithTheWindowUntouched) {
    struct Case {
        const char* what;
        ScriptedReply reply;
        std::string title;
        std::string text_start;
    };
    ScriptedReply dropped = ScriptedReply::json("{}");
    dropped.drop = true;
    const std::vector<Case> cases = {
        {"refused", ScriptedReply::json(R"({"status": "expired"})"), "Blocked",
         "Bạn đang đăng nhập trên thiết bị khác. Snip bị chặn."},
        {"unreadable", ScriptedReply::html("<p>502</p>"), "Error", "Không kiểm tra được session: "},
        {"no reply", dropped, "Error", "Không kiểm tra được session: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        fake_snip_child(picture("p.png", 20, 20).string());
        app_->status_lbl->setText("trước khi bấm");
        ScriptedReply reply = c.reply;
        service().reply("GET", paths::CHECK, reply.after(300ms));
        std::string status_at_box;
        dialogs_.while_open = [&](const BoxCall&) { status_at_box = status(); };

        const auto calls_before = dialogs_.calls().size();
        app_->snip_btn->click();
        EXPECT_EQ(status(), "Đang kiểm tra session...");
        ASSERT_TRUE(pump_until([&] { return dialogs_.calls().size() > calls_before; }));
        ASSERT_TRUE(settle());
        auto calls = dialogs_.calls();
        calls.erase(calls.begin(), calls.begin() + static_cast<long>(calls_before));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, "error");
        EXPECT_EQ(calls[0].title, c.title);
        EXPECT_EQ(calls[0].text.rfind(c.text_start, 0), 0u) << calls[0].text;
        EXPECT_EQ(status(), "trước khi bấm");
        EXPECT_TRUE(app_->snip_btn->isEnabled());
        EXPECT_FALSE(root_->isHidden());
        EXPECT_FALSE(child_ran());
    }
}

TEST_F(WaitingWindowTest, ALogoutDuringTheCheckStartsNoSnip) {
    fake_snip_child(picture("p.png", 20, 20).string());
    service().reply("GET", paths::CHECK, ScriptedReply::json(R"({"status": "ok"})").after(500ms));
    app_->snip_btn->click();
    app_->logout_btn->setEnabled(true);
    app_->logout_btn->click();
    ASSERT_TRUE(settle());
    pump_until([] { return false; }, 200ms);
    EXPECT_FALSE(child_ran());
    EXPECT_FALSE(root_->isHidden());
    EXPECT_EQ(status(), "🚪 Đã đăng xuất. Vui lòng đăng nhập lại.");
    EXPECT_EQ(enabled_buttons(), std::vector<std::string>{"login_btn"});
    EXPECT_TRUE(dialogs_.calls().empty());
}

TEST_F(WaitingWindowTest, ASlowLogoutLeavesTheWindowAnsweringThenShowsTheLoggedOutLook) {
    service().reply("POST", paths::LOGOUT, ScriptedReply::json(R"({"status": "ok"})").after(4s));
    app_->logout_btn->click();
    EXPECT_EQ(status(), "Đang đăng xuất...");
    EXPECT_EQ(enabled_buttons(), std::vector<std::string>{"login_btn"});
    expect_answering_while([&] { return status() == "Đang đăng xuất..."; }, app_->login_btn);
    ASSERT_TRUE(settle());
    EXPECT_EQ(status(), "🚪 Đã đăng xuất. Vui lòng đăng nhập lại.");
    EXPECT_TRUE(app_->login_panel_shown());
    EXPECT_EQ(service().requests_to(paths::LOGOUT).size(), 1u);
}

// The file flow asks for the quota twice; when the first answer comes last, the line keeps the
// second, newer one.
TEST_F(WaitingWindowTest, QuotaAnswersThatCrossKeepTheNewestFigure) {
    dialogs_.next_open_file = picture("a.png", 30, 30).string();
    dialogs_.next_save_file = (desktop() / "mirelo.docx").string();
    script_conversion();
    const auto quota = [](int used) {
        return ScriptedReply::json(R"({"status": "ok", "used_total": )" + std::to_string(used) +
                                   R"(, "max_total_pages": 100, "remaining_total": 50})");
    };
    service().reply_sequence("GET", paths::QUOTA, {quota(1).after(1500ms), quota(2)});
    // The conversion ends only once the first refresh has reached the service, so the two
    // requests arrive in the order they were asked.
    service().reply_with("GET", RESULT, [this](const RecordedRequest&) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (service().requests_to(paths::QUOTA).size() < 2 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        return ScriptedReply::json(R"({"status": "success", "text": "x"})");
    });

    app_->upload_btn->click();
    ASSERT_TRUE(wait_for_status_prefix("Đã lưu: ")) << status();
    ASSERT_TRUE(settle());
    EXPECT_EQ(service().requests_to(paths::QUOTA).size(), 3u);  // the login's and the two
    EXPECT_EQ(app_->quota_lbl->text().toStdString(), "📊 Quota: 2/100 (Còn lại: 50)");
}

}  // namespace
}  // namespace snip::test
