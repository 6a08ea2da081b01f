/*
 * Drives the main window's login and logout against a scripted service and recorded dialog boxes,
 * then compares what was sent with what the window shows. A typical test scripts replies, fills
 * the entries, starts a login by button or helper, lets the events run, and checks boxes, status
 * line, quota line, enabled buttons and widget order. Replies are scripted before the login
 * starts, and a special reply is given after the good service is set up so that it takes its
 * place. The second group runs the same exchanges without a click, from a remembered login, and
 * replaces boxes with a notification and a raised window.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.h"

namespace snip::test {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Shared by a refused login and a device check that got no reply; a device objection ends with the
// logged-out text instead.
const std::string FAILED_STATUS = "❌ Đăng nhập thất bại";
const std::string LOGGED_OUT_STATUS = "🚪 Đã đăng xuất. Vui lòng đăng nhập lại.";
// Compared element by element with what enabled_buttons() returns, so the order counts. The login
// button stays enabled in the logged-in look even though its panel is hidden.
const Names LOGGED_IN_BUTTONS = {"login_btn", "snip_btn", "upload_btn", "logout_btn"};
// Widget order as long as the login panel has not been taken out: login_frame stands first. A
// login that fails part way must leave exactly this order.
const Names PANEL_AT_TOP = {"login_frame", "snip_btn",    "upload_btn", "copy_btn",
                            "logout_btn",  "history_btn", "status_lbl", "quota_lbl"};
// Widget order after logging out from the logged-in look: the panel comes back behind the quota
// line rather than in its old first place.
const Names PANEL_AT_END = {"snip_btn",    "upload_btn", "copy_btn",  "logout_btn",
                            "history_btn", "status_lbl", "quota_lbl", "login_frame"};

// Adds nothing to the shared fixture, but gives these tests their own suite name and serves as the
// base of the automatic login tests.
class LoginFlowTest : public AppTest {};

TEST_F(LoginFlowTest, BlankEntriesGiveTheWarningAndSendNothing) {
    // Either entry missing is enough for the warning, and whitespace counts as missing: "0901"
    // with a password of space, tab, space is refused just like an empty password.
    const std::vector<std::pair<QString, QString>> cases = {
        {"", ""}, {"   ", "pw"}, {"0901", " \t "}, {"", "pw"}, {"0901", ""}};
    for (const auto& [email, password] : cases) {
        app_->email_entry->setText(email);
        app_->pass_entry->setText(password);
        app_->login_btn->click();
        // The click must leave the button usable, otherwise the next case's click would do nothing
        // and the box count below would fall short.
        EXPECT_TRUE(app_->login_btn->isEnabled());
    }
    EXPECT_EQ(dialogs_.calls().size(), cases.size());
    for (const auto& call : dialogs_.calls())
        EXPECT_EQ(call, (BoxCall{"warning", "Thiếu thông tin", "Nhập email và mật khẩu!"}));
    // Lets queued work run before the check that nothing was sent; without these rounds, a request
    // still waiting in the event loop would go unnoticed.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(service().requests().empty());
    EXPECT_EQ(app_->status_lbl->text().toStdString(), "Sẵn sàng");
}

TEST_F(LoginFlowTest, SuccessfulLoginSwitchesToTheLoggedInLookAndRemembersTheEntries) {
    // The 3 becomes the remaining quota, which is low enough to bring the warning under the quota
    // line. Tests that pass no number see 88 and no warning.
    script_good_service(3);
    // The login reply is slow; the user edits the entries meanwhile.
    service().reply(
        "POST", "/users/api/login/",
        ScriptedReply::json(R"({"status": "ok"})").cookie("sessionid=s1; Path=/").after(300ms));
    app_->email_entry->setText("  0901234567 ");
    app_->pass_entry->setText("  p@ss word\t");
    app_->login_btn->click();
    EXPECT_FALSE(app_->login_btn->isEnabled());
    // Edited after the request has left but before its delayed reply. The request must carry the
    // old number, while the remembered login takes the new one, which shows that the entries are
    // read again on completion.
    app_->email_entry->setText(" 0987654321 ");
    ASSERT_TRUE(pump_until([&] { return app_->login_btn->isEnabled(); }));
    ASSERT_TRUE(settle());

    const auto login = service().requests_to("/users/api/login/");
    ASSERT_EQ(login.size(), 1u);
    // The outer blanks and the tab are stripped from both entries, but the blank inside "p@ss
    // word" is part of the password and stays.
    EXPECT_EQ(login[0].body, R"({"username":"0901234567","password":"p@ss word"})");
    EXPECT_EQ(memory_.saved,
              (std::vector<std::pair<std::string, std::string>>{{"0987654321", "p@ss word"}}));
    EXPECT_TRUE(dialogs_.calls().empty());
    EXPECT_EQ(app_->status_lbl->text().toStdString(), "✅ Đăng nhập thành công");
    EXPECT_EQ(
        app_->quota_lbl->text().toStdString(),
        "📊 Quota: 12/100 (Còn lại: 3)\n⚠️ Quota của bạn sắp hết, vui lòng liên "
        "hệ "
        "quản "
        "trị "
        "viên.");
    EXPECT_EQ(enabled_buttons(), LOGGED_IN_BUTTONS);
    EXPECT_FALSE(app_->login_panel_shown());
    // The login panel is gone from the stack altogether, leaving the other seven widgets in their
    // order.
    EXPECT_EQ(stack(), (Names{"snip_btn", "upload_btn", "copy_btn", "logout_btn", "history_btn",
                              "status_lbl", "quota_lbl"}));
    // The device check and the quota request carry the login's cookie.
    EXPECT_EQ(service().requests_to("/accounts/login/").at(0).cookies.at("sessionid"), "s1");
    EXPECT_EQ(service().requests_to("/dokrav2/api/quota/").at(0).cookies.at("sessionid"), "s1");
}

TEST_F(LoginFlowTest, RefusedLoginShowsTheBoxBeforeTheFailedStatus) {
    service().reply("POST", "/users/api/login/",
                    ScriptedReply::json(R"({"status": "error", "message": "Sai mật khẩu"})"));
    std::string status_while_box_open;
    // Runs while the box is open, so it catches the status line as the user sees it behind the
    // box. It must still be the idle text; the failed status may come only after the box is
    // closed.
    dialogs_.while_open = [&](const BoxCall&) {
        status_while_box_open = app_->status_lbl->text().toStdString();
    };
    login("0901", "wrong");
    EXPECT_EQ(dialogs_.calls(), (std::vector<BoxCall>{{"error", "Login failed", "Sai mật khẩu"}}));
    EXPECT_EQ(status_while_box_open, "Sẵn sàng");
    EXPECT_EQ(app_->status_lbl->text().toStdString(), FAILED_STATUS);
    // The entries survive a refusal, so the user can correct them and try again, yet nothing is
    // remembered because the service did not accept them.
    EXPECT_EQ(app_->email_entry->text(), "0901");
    EXPECT_EQ(app_->pass_entry->text(), "wrong");
    EXPECT_EQ(enabled_buttons(), Names{"login_btn"});
    EXPECT_TRUE(memory_.saved.empty());
}

TEST_F(LoginFlowTest, DeviceObjectionShowsItsTextThenLogsOutAndKeepsThePanelInPlace) {
    script_good_service();
    // Scripted after the good service, so the login itself is accepted and the objection comes
    // from the check that follows it.
    service().reply("GET", "/accounts/login/", ScriptedReply::json(R"({"status": "error"})"));
    // Starts as true so that the later check also fails if no box opens and the callback never
    // runs.
    bool logout_sent_before_box_closed = true;
    dialogs_.while_open = [&](const BoxCall&) {
        logout_sent_before_box_closed = !service().requests_to("/users/api/logout/").empty();
    };
    login();
    EXPECT_EQ(dialogs_.calls(),
              (std::vector<BoxCall>{{"error", "Login", "Bạn đang đăng nhập ở thiết bị khác"}}));
    EXPECT_FALSE(logout_sent_before_box_closed);
    EXPECT_EQ(service().requests_to("/users/api/logout/").size(), 1u);
    EXPECT_EQ(app_->status_lbl->text().toStdString(), LOGGED_OUT_STATUS);
    EXPECT_EQ(enabled_buttons(), Names{"login_btn"});
    // The panel was never hidden on this path, so it keeps its first place, unlike after a logout
    // from the logged-in look.
    EXPECT_EQ(stack(), PANEL_AT_TOP);
    EXPECT_EQ(memory_.saved.size(), 1u);  // remembered all the same
    // The objection ends the sequence before the quota is asked for.
    EXPECT_TRUE(service().requests_to("/dokrav2/api/quota/").empty());

    // A new login can start at once.
    service().reply("GET", "/accounts/login/", ScriptedReply::html("<html></html>"));
    login();
    EXPECT_EQ(enabled_buttons(), LOGGED_IN_BUTTONS);
}

TEST_F(LoginFlowTest, DeviceCheckWithoutReplyTellsTheUserAndKeepsTheLoggedOutLook) {
    script_good_service();
    auto dropped = ScriptedReply::html("");
    // A dropped reply stands for a connection that ends without an answer, which the window must
    // tell apart from an answer that objects.
    dropped.drop = true;
    service().reply("GET", "/accounts/login/", dropped);
    // A marker text: finding it unchanged afterwards shows that this failure does not touch the
    // quota line.
    app_->quota_lbl->setText("earlier quota");
    login();
    const auto calls = dialogs_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "error");
    EXPECT_EQ(calls[0].title, "Login");
    // rfind with position 0 is a prefix test: it gives 0 only if the text starts there. What
    // follows the line break is left open, since it may vary with the network error.
    EXPECT_EQ(calls[0].text.rfind("Không kiểm tra được thiết bị đăng nhập, vui lòng thử lại.\n", 0),
              0u)
        << calls[0].text;
    EXPECT_EQ(app_->status_lbl->text().toStdString(), FAILED_STATUS);
    EXPECT_EQ(app_->quota_lbl->text().toStdString(), "earlier quota");
    EXPECT_EQ(enabled_buttons(), Names{"login_btn"});
    EXPECT_EQ(stack(), PANEL_AT_TOP);
    EXPECT_EQ(memory_.saved.size(), 1u);
    // Without an answer nobody has objected, so no logout is sent; the explicit objection in the
    // test above does send one.
    EXPECT_TRUE(service().requests_to("/users/api/logout/").empty());
}

// Every way the steps after an accepted login can go wrong ends in one of the two whole looks,
// with the login button back.
TEST_F(LoginFlowTest, EveryFailureAfterTheLoginGivesTheLoginButtonBack) {
    const std::string DEVICE = "/accounts/login/";
    const std::string QUOTA = "/dokrav2/api/quota/";
    auto dropped = ScriptedReply::json("{}");
    dropped.drop = true;
    // Well-formed JSON of 200,000 characters, nested 100,000 levels deep, to test that a reader
    // gives up in an orderly way instead of exhausting the stack.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // The two whole looks a login may end in; anything between them, such as a hidden panel with
    // logout disabled, fails a case.
    enum class Look { LoggedOut, LoggedIn };
    struct Case {
        const char* what;
        std::string path;
        ScriptedReply reply;
        Look look;
        std::string status;
        std::string quota_start;  // logged in: how the quota line begins
    };
    // The rule behind the table: a device check stops the login when it objects or goes
    // unanswered, while a reply that cannot be read counts as no objection. A quota failure never
    // undoes the login and shows only in the quota line. The number 1e400 is valid JSON but beyond
    // the range of a double, which ends near 1.8e308.
    const std::vector<Case> cases = {
        {"device check objects", DEVICE, ScriptedReply::json(R"({"status": "error"})"),
         Look::LoggedOut, LOGGED_OUT_STATUS, ""},
        {"device check unanswered", DEVICE, dropped, Look::LoggedOut, FAILED_STATUS, ""},
        {"device check out-of-range number", DEVICE, ScriptedReply::json(R"({"status": 1e400})"),
         Look::LoggedIn, "✅ Đăng nhập thành công", "📊 Quota: 12/100"},
        {"device check nested too deep", DEVICE, ScriptedReply::json(deep), Look::LoggedIn,
         "✅ Đăng nhập thành công", "📊 Quota: 12/100"},
        {"quota unanswered", QUOTA, dropped, Look::LoggedIn, "✅ Đăng nhập thành công",
         "Lỗi khi lấy quota: "},
        {"quota out-of-range number", QUOTA,
         ScriptedReply::json(
             R"({"status": "ok", "used_total": 1, "max_total_pages": 2, "remaining_total": 1e400})"),
         Look::LoggedIn, "✅ Đăng nhập thành công", "Lỗi khi lấy quota: "},
        {"quota nested too deep", QUOTA, ScriptedReply::json(deep), Look::LoggedIn,
         "✅ Đăng nhập thành công", "Lỗi khi lấy quota: "},
        {"quota of the wrong type", QUOTA,
         ScriptedReply::json(
             R"({"status": "ok", "used_total": 1, "max_total_pages": 2, "remaining_total": [3]})"),
         Look::LoggedIn, "✅ Đăng nhập thành công", "Lỗi khi lấy quota: "},
        {"quota refused", QUOTA, ScriptedReply::json(R"({"status": "error"})"), Look::LoggedIn,
         "✅ Đăng nhập thành công", "Không lấy được quota người dùng."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh window: a preceding case may have left it logged in, with the
        // panel out of the stack.
        start_over();
        script_good_service();
        service().reply("GET", c.path, c.reply);
        login();
        EXPECT_EQ(app_->status_lbl->text().toStdString(), c.status);
        if (c.look == Look::LoggedIn) {
            EXPECT_EQ(enabled_buttons(), LOGGED_IN_BUTTONS);
            EXPECT_FALSE(app_->login_panel_shown());
            // Compares just the beginning, because the error cases go on with details that the
            // table does not pin down.
            EXPECT_EQ(app_->quota_lbl->text().toStdString().rfind(c.quota_start, 0), 0u)
                << app_->quota_lbl->text().toStdString();
        } else {
            EXPECT_EQ(enabled_buttons(), Names{"login_btn"});
            EXPECT_EQ(stack(), PANEL_AT_TOP);
        }
    }

    // Whatever escapes the steps (here a broken promise of the remembered login) still gives
    // the button back.
    start_over();
    script_good_service();
    // Makes remembering the login throw after the service has accepted it. The error output is
    // captured around the login and discarded, and the window must fall back to the whole
    // logged-out look.
    memory_.save_throws = true;
    ::testing::internal::CaptureStderr();
    login();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(enabled_buttons(), Names{"login_btn"});
    EXPECT_EQ(stack(), PANEL_AT_TOP);
}

// The quota line holds the service's own figures and descriptions: shown as they are, cut
// short.
TEST_F(LoginFlowTest, QuotaLineShowsTheServiceTextPlainAndCutShort) {
    const std::string long_figure(5'000, '9');
    struct Case {
        const char* what;
        ScriptedReply reply;
        std::string start;
        // Whether the line must end in an ellipsis; a short line must not have one.
        bool cut;
    };
    // Covers three ways foreign text gets into the line: markup in a figure, figures of 5,000
    // digits, and a long string where a number is needed. The last gives the error line, which has
    // to be cut as well.
    const std::vector<Case> cases = {
        {"tags in a figure",
         ScriptedReply::json(R"({"status": "ok", "used_total": "<b>12</b>", )"
                             R"("max_total_pages": "<a href='https://x.example/'>100</a>", )"
                             R"("remaining_total": 88})"),
         "📊 Quota: <b>12</b>/<a href='https://x.example/'>100</a> (Còn lại: 88)", false},
        {"long figures",
         ScriptedReply::json(R"({"status": "ok", "used_total": ")" + long_figure +
                             R"(", "max_total_pages": ")" + long_figure +
                             R"(", "remaining_total": 88})"),
         "📊 Quota: 999", true},
        {"long figure where a number belongs",
         ScriptedReply::json(R"({"status": "ok", "used_total": 1, "max_total_pages": 2, )"
                             R"("remaining_total": ")" +
                             long_figure + R"("})"),
         "Lỗi khi lấy quota: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_over();
        script_good_service();
        service().reply("GET", "/dokrav2/api/quota/", c.reply);
        login();
        const QString shown = app_->quota_lbl->text();
        EXPECT_EQ(shown.toStdString().rfind(c.start, 0), 0u) << shown.toStdString();
        // Counts code points, not QChar units: the chart sign at the start takes two units in
        // UTF-16 but counts as one here. The limit of 300 includes the ellipsis.
        EXPECT_LE(shown.toUcs4().size(), 300);
        EXPECT_EQ(shown.endsWith("…"), c.cut) << shown.toStdString();
        // With a label's automatic format, Qt could take the tags for rich text and show a link;
        // plain text shows them letter by letter.
        EXPECT_EQ(app_->quota_lbl->textFormat(), Qt::PlainText);
    }
}

TEST_F(LoginFlowTest, LogoutPutsThePanelAtTheEndEveryTimeAndKeepsTheQuotaLine) {
    script_good_service();
    login();
    // Gives the logout something to clear: a converted text and an enabled copy button, as after a
    // finished conversion. Both must be gone afterwards.
    app_->converted_text = "# text";
    app_->copy_btn->setEnabled(true);
    app_->logout_btn->click();
    ASSERT_TRUE(settle());
    EXPECT_EQ(stack(), PANEL_AT_END);
    EXPECT_EQ(app_->status_lbl->text().toStdString(), LOGGED_OUT_STATUS);
    EXPECT_EQ(enabled_buttons(), Names{"login_btn"});
    EXPECT_TRUE(app_->converted_text.empty());
    EXPECT_EQ(app_->quota_lbl->text().toStdString(), "📊 Quota: 12/100 (Còn lại: 88)");
    // The logout must still carry the session's cookie, so the cookie cannot be dropped before the
    // request is made.
    EXPECT_EQ(service().requests_to("/users/api/logout/").at(0).cookies.at("sessionid"), "s1");

    // The second round starts with the panel already at the end, and must hide it and put it back
    // in the same place.
    login();
    EXPECT_FALSE(app_->login_panel_shown());
    app_->logout_btn->click();
    ASSERT_TRUE(settle());
    EXPECT_EQ(stack(), PANEL_AT_END);
    EXPECT_EQ(service().requests_to("/users/api/logout/").size(), 2u);
}

TEST_F(LoginFlowTest, LogoutFromTheLoggedOutLookSendsTheRequestAndLeavesThePanel) {
    auto unreachable = ScriptedReply::json("{}");
    // The logout gets no answer, yet the window still ends with the logged-out status and no box:
    // the local state does not depend on the service's reply.
    unreachable.drop = true;
    service().reply("POST", "/users/api/logout/", unreachable);
    app_->do_logout();
    ASSERT_TRUE(settle());
    EXPECT_EQ(service().requests_to("/users/api/logout/").size(), 1u);
    // The panel was showing already, so this logout has nothing to put back and leaves it first in
    // the stack.
    EXPECT_EQ(stack(), PANEL_AT_TOP);
    EXPECT_EQ(app_->status_lbl->text().toStdString(), LOGGED_OUT_STATUS);
    EXPECT_TRUE(dialogs_.calls().empty());
}

// Closing while a login is under way: the logout goes out, and the login's completion and its
// boxes never reach the destroyed window.
TEST_F(LoginFlowTest, ClosingDuringALoginLogsOutAndTheCompletionNeverRuns) {
    script_good_service();
    // A refusal is chosen because its completion would open a box, which makes a late completion
    // visible. The 400 ms keep the login under way while the window closes.
    service().reply("POST", "/users/api/login/",
                    ScriptedReply::json(R"({"status": "no"})").after(400ms));
    app_->email_entry->setText("0901");
    app_->pass_entry->setText("pw");
    app_->login_btn->click();
    // Closing comes before destruction, since it is the step that sends the logout while the
    // window still exists.
    app_->on_closing();
    destroy_app();
    // Waits twice the reply's delay without running events, then runs them, so that anything
    // queued for the destroyed window would be delivered now and show up as a box.
    std::this_thread::sleep_for(800ms);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(service().requests_to("/users/api/logout/").size(), 1u);
    EXPECT_TRUE(dialogs_.calls().empty());
    make_app();  // for TearDown
}

}  // namespace
}  // namespace snip::test

namespace snip::test {
namespace {

// The login at start: the remembered login in the entries goes through the same exchanges as
// the button's, but never opens a box. Success says who is logged in and leaves a hidden window
// hidden; every failure brings the window forward with its login panel and the reason, and a
// notification says it.
class AutoLoginTest : public LoginFlowTest {
protected:
    // Runs one automatic login to its end. The hooks are set on the current window, so after
    // start_over() this must be called again. An ASSERT here leaves just this helper, and the
    // calling test goes on with its own checks.
    void start_auto_login() {
        notified_.clear();
        users_.clear();
        app_->notify = [this](const QString&, const QString& text, std::function<void()>) {
            notified_.push_back(text.toStdString());
        };
        app_->user_changed = [this](const QString& user) { users_.push_back(user.toStdString()); };
        // Must be set before prefill_login(), which fills the entries from it; auto_login() then
        // works from those entries.
        memory_.remembered = {std::string("0901234567"), std::string("secret")};
        app_->prefill_login();
        ASSERT_TRUE(app_->login_remembered());
        app_->auto_login();
        // Checked before any events are run, so both hold from the moment auto_login() returns,
        // not just once the first reply is in.
        EXPECT_TRUE(app_->login_running());
        EXPECT_FALSE(app_->login_btn->isEnabled()) << "a second login could start meanwhile";
        ASSERT_TRUE(pump_until([&] { return !app_->login_running(); }));
        ASSERT_TRUE(settle());
    }

    // Texts of the notifications in the order they came; emptied at each start so that a case sees
    // its own.
    std::vector<std::string> notified_;
    // Every name reported through user_changed, in order; an empty string means that nobody is
    // logged in.
    std::vector<std::string> users_;
};

TEST_F(AutoLoginTest, SuccessIsQuietAndSaysWhoIsLoggedIn) {
    script_good_service();
    // The window must start hidden, or the later check that it stayed hidden would prove nothing.
    ASSERT_FALSE(root_->isVisible());
    start_auto_login();
    EXPECT_TRUE(dialogs_.calls().empty());
    EXPECT_EQ(app_->status_lbl->text().toStdString(), "✅ Đã tự động đăng nhập: 0901234567");
    EXPECT_TRUE(app_->logged_in());
    EXPECT_EQ(enabled_buttons(), LOGGED_IN_BUTTONS);
    EXPECT_FALSE(root_->isVisible()) << "a hidden window came forward";
    EXPECT_TRUE(notified_.empty());
    EXPECT_EQ(users_, Names{"0901234567"});
    EXPECT_EQ(service().requests_to("/users/api/login/").at(0).body,
              R"({"username":"0901234567","password":"secret"})");

    // The logout says nobody is logged in any more.
    app_->logout_btn->click();
    ASSERT_TRUE(settle());
    // The list grows from one entry to two: the name from the login, then the empty string from
    // the logout.
    EXPECT_EQ(users_, (Names{"0901234567", ""}));
}

TEST_F(AutoLoginTest, EveryFailureShowsTheWindowWithTheReasonAndNoBox) {
    auto dropped = ScriptedReply::json("{}");
    dropped.drop = true;
    struct Case {
        const char* what;
        std::string method;
        std::string path;
        ScriptedReply reply;
        // Left empty where the wording depends on the network error; the length check below then
        // still demands some reason after the fixed words.
        std::string reason;  // how the status line's reason begins
        bool logged_out;     // the service was told to log out
    };
    // The cases follow the exchanges in turn: login, session check, device check. Only an
    // objecting device check leads to a logout request. Where the service sends a message of its
    // own, that message is the expected reason.
    const std::vector<Case> cases = {
        {"password refused", "POST", "/users/api/login/",
         ScriptedReply::json(R"({"status": "error", "message": "Sai mật khẩu"})"), "Sai mật khẩu",
         false},
        {"service unreachable", "POST", "/users/api/login/", dropped, "", false},
        {"login held elsewhere", "GET", "/users/api/check_session/",
         ScriptedReply::json(R"({"status": "error"})"), "Bạn đang đăng nhập trên thiết bị khác",
         false},
        {"device check objects", "GET", "/accounts/login/",
         ScriptedReply::json(R"({"status": "error", "message": "Máy khác đang dùng"})"),
         "Máy khác đang dùng", true},
        {"device check unanswered", "GET", "/accounts/login/", dropped,
         "Không kiểm tra được thiết bị đăng nhập", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_over();
        script_good_service();
        service().reply(c.method, c.path, c.reply);
        ASSERT_FALSE(root_->isVisible());
        start_auto_login();
        // The streamed text is evaluated only when the check fails, so at(0) is not reached while
        // the list is empty.
        EXPECT_TRUE(dialogs_.calls().empty()) << dialogs_.calls().at(0).text;
        const std::string prefix = "Không tự động đăng nhập được: " + c.reason;
        const std::string status = app_->status_lbl->text().toStdString();
        EXPECT_EQ(status.rfind("❌ " + prefix, 0), 0u) << status;
        // Compares bytes, as std::string counts them: the status must be longer than the fixed
        // words, so a bare prefix without a reason fails.
        EXPECT_GT(status.size(), std::string("❌ Không tự động đăng nhập được: ").size()) << status;
        EXPECT_TRUE(root_->isVisible());
        EXPECT_TRUE(app_->login_panel_shown());
        EXPECT_FALSE(app_->logged_in());
        EXPECT_EQ(enabled_buttons(), Names{"login_btn"});
        ASSERT_EQ(notified_.size(), 1u);
        // The notification is the status line without its leading mark. The cut is in bytes: the
        // mark takes three in UTF-8 and the space one, so the text starts at byte 4.
        EXPECT_EQ(notified_[0], status.substr(std::string("❌ ").size()));
        EXPECT_EQ(service().requests_to("/users/api/logout/").size(), c.logged_out ? 1u : 0u);
        // A failed login may report that nobody is logged in, once, or report nothing, but it must
        // never report a name.
        EXPECT_TRUE(users_.empty() || users_ == Names{""});
    }
}

// Nothing remembered: nothing is sent and nothing is said.
TEST_F(AutoLoginTest, WithoutARememberedLoginNothingStarts) {
    // Both entries empty, then each one missing alone: half a login is treated like none, and
    // auto_login() returns without starting a run.
    for (const auto& [email, password] :
         std::vector<std::pair<QString, QString>>{{"", ""}, {"0901", ""}, {"", "pw"}}) {
        app_->email_entry->setText(email);
        app_->pass_entry->setText(password);
        app_->auto_login();
        EXPECT_FALSE(app_->login_running());
    }
    // Gives a wrongly queued request or box the chance to appear before the checks for silence.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(service().requests().empty());
    EXPECT_TRUE(dialogs_.calls().empty());
    EXPECT_EQ(app_->status_lbl->text().toStdString(), "Sẵn sàng");
    // Holds for the last case, a password without an email, so a password alone does not count as
    // a remembered login.
    EXPECT_FALSE(app_->login_remembered());
}

}  // namespace
}  // namespace snip::test
