#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.h"

namespace snip::test {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

const std::string FAILED_STATUS = "❌ Đăng nhập thất bại";
const std::string LOGGED_OUT_STATUS = "🚪 Đã đăng xuất. Vui lòng đăng nhập lại.";
const Names LOGGED_IN_BUTTONS = {"login_btn", "snip_btn", "upload_btn", "logout_btn"};
const Names PANEL_AT_TOP = {"login_frame", "snip_btn",   "upload_btn", "copy_btn",
                            "logout_btn",  "status_lbl", "quota_lbl"};
const Names PANEL_AT_END = {"snip_btn",   "upload_btn", "copy_btn",   "logout_btn",
                            "status_lbl", "quota_lbl",  "login_frame"};

class LoginFlowTest : public AppTest {};

TEST_F(LoginFlowTest, BlankEntriesGiveTheWarningAndSendNothing) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"", ""}, {"   ", "pw"}, {"0901", " \t "}, {"", "pw"}, {"0901", ""}};
    for (const auto& [email, password] : cases) {
        app_->email_entry->setText(email);
        app_->pass_entry->setText(password);
        app_->login_btn->click();
        EXPECT_TRUE(app_->login_btn->isEnabled());
    }
    EXPECT_EQ(dialogs_.calls().size(), cases.size());
    for (const auto& call : dialogs_.calls())
        EXPECT_EQ(call, (BoxCall{"warning", "Thiếu thông tin", "Nhập email và mật khẩu!"}));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(service().requests().empty());
    EXPECT_EQ(app_->status_lbl->text().toStdString(), "Sẵn sàng");
}

TEST_F(LoginFlowTest, SuccessfulLoginSwitchesToTheLoggedInLookAndRemembersTheEntries) {
    script_good_service(3);
    // The login reply is slow; the user edits the entries meanwhile.
    service().reply(
        "POST", "/users/api/login/",
        ScriptedReply::json(R"({"status": "ok"})").cookie("sessionid=s1; Path=/").after(300ms));
    app_->email_entry->setText("  0901234567 ");
    app_->pass_entry->setText("  p@ss word\t");
    app_->login_btn->click();
    EXPECT_FALSE(app_->login_btn->isEnabled());
    app_->email_entry->setText(" 0987654321 ");
    ASSERT_TRUE(pump_until([&] { return app_->login_btn->isEnabled(); }));

    const auto login = service().requests_to("/users/api/login/");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].body, R"({"username":"0901234567","password":"p@ss word"})");
    EXPECT_EQ(memory_.saved,
              (std::vector<std::pair<std::string, std::string>>{{"0987654321", "p@ss word"}}));
    EXPECT_TRUE(dialogs_.calls().empty());
    EXPECT_EQ(app_->status_lbl->text().toStdString(), "✅ Đăng nhập thành công");
    EXPECT_EQ(app_->quota_lbl->text().toStdString(),
              "📊 Quota: 12/100 (Còn lại: 3)\n⚠️ Quota của bạn sắp hết, vui lòng liên hệ quản trị "
              "viên.");
    EXPECT_EQ(enabled_buttons(), LOGGED_IN_BUTTONS);
    EXPECT_FALSE(app_->login_panel_shown());
    EXPECT_EQ(stack(), (Names{"snip_btn", "upload_btn", "copy_btn", "logout_btn", "status_lbl",
                              "quota_lbl"}));
    // The device check and the quota request carry the login's cookie.
    EXPECT_EQ(service().requests_to("/accounts/login/").at(0).cookies.at("sessionid"), "s1");
    EXPECT_EQ(service().requests_to("/dokrav2/api/quota/").at(0).cookies.at("sessionid"), "s1");
}

TEST_F(LoginFlowTest, RefusedLoginShowsTheBoxBeforeTheFailedStatus) {
    service().reply("POST", "/users/api/login/",
                    ScriptedReply::json(R"({"status": "error", "message": "Sai mật khẩu"})"));
    std::string status_while_box_open;
    dialogs_.while_open = [&](const BoxCall&) {
        status_while_box_open = app_->status_lbl->text().toStdString();
    };
    login("0901", "wrong");
    EXPECT_EQ(dialogs_.calls(), (std::vector<BoxCall>{{"error", "Login failed", "Sai mật khẩu"}}));
    EXPECT_EQ(status_while_box_open, "Sẵn sàng");
    EXPECT_EQ(app_->status_lbl->text().toStdString(), FAILED_STATUS);
    EXPECT_EQ(app_->email_entry->text(), "0901");
    EXPECT_EQ(app_->pass_entry->text(), "wrong");
    EXPECT_EQ(enabled_buttons(), Names{"login_btn"});
    EXPECT_TRUE(memory_.saved.empty());
}

TEST_F(LoginFlowTest, DeviceObjectionShowsItsTextThenLogsOutAndKeepsThePanelInPlace) {
    script_good_service();
    service().reply("GET", "/accounts/login/", ScriptedReply::json(R"({"status": "error"})"));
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
    EXPECT_EQ(stack(), PANEL_AT_TOP);
    EXPECT_EQ(memory_.saved.size(), 1u);  // remembered all the same
    EXPECT_TRUE(service().requests_to("/dokrav2/api/quota/").empty());

    // A new login can start at once.
    service().reply("GET", "/accounts/login/", ScriptedReply::html("<html></html>"));
    login();
    EXPECT_EQ(enabled_buttons(), LOGGED_IN_BUTTONS);
}

TEST_F(LoginFlowTest, DeviceCheckWithoutReplyTellsTheUserAndKeepsTheLoggedOutLook) {
    script_good_service();
    auto dropped = ScriptedReply::html("");
    dropped.drop = true;
    service().reply("GET", "/accounts/login/", dropped);
    app_->quota_lbl->setText("earlier quota");
    login();
    const auto calls = dialogs_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "error");
    EXPECT_EQ(calls[0].title, "Login");
    EXPECT_EQ(calls[0].text.rfind("Không kiểm tra được thiết bị đăng nhập, vui lòng thử lại.\n", 0),
              0u)
        << calls[0].text;
    EXPECT_EQ(app_->status_lbl->text().toStdString(), FAILED_STATUS);
    EXPECT_EQ(app_->quota_lbl->text().toStdString(), "earlier quota");
    EXPECT_EQ(enabled_buttons(), Names{"login_btn"});
    EXPECT_EQ(stack(), PANEL_AT_TOP);
    EXPECT_EQ(memory_.saved.size(), 1u);
    EXPECT_TRUE(service().requests_to("/users/api/logout/").empty());
}

TEST_F(LoginFlowTest, LogoutPutsThePanelAtTheEndEveryTimeAndKeepsTheQuotaLine) {
    script_good_service();
    login();
    app_->converted_text = "# text";
    app_->copy_btn->setEnabled(true);
    app_->logout_btn->click();
    EXPECT_EQ(stack(), PANEL_AT_END);
    EXPECT_EQ(app_->status_lbl->text().toStdString(), LOGGED_OUT_STATUS);
    EXPECT_EQ(enabled_buttons(), Names{"login_btn"});
    EXPECT_TRUE(app_->converted_text.empty());
    EXPECT_EQ(app_->quota_lbl->text().toStdString(), "📊 Quota: 12/100 (Còn lại: 88)");
    EXPECT_EQ(service().requests_to("/users/api/logout/").at(0).cookies.at("sessionid"), "s1");

    login();
    EXPECT_FALSE(app_->login_panel_shown());
    app_->logout_btn->click();
    EXPECT_EQ(stack(), PANEL_AT_END);
    EXPECT_EQ(service().requests_to("/users/api/logout/").size(), 2u);
}

TEST_F(LoginFlowTest, LogoutFromTheLoggedOutLookSendsTheRequestAndLeavesThePanel) {
    auto unreachable = ScriptedReply::json("{}");
    unreachable.drop = true;
    service().reply("POST", "/users/api/logout/", unreachable);
    app_->do_logout();
    EXPECT_EQ(service().requests_to("/users/api/logout/").size(), 1u);
    EXPECT_EQ(stack(), PANEL_AT_TOP);
    EXPECT_EQ(app_->status_lbl->text().toStdString(), LOGGED_OUT_STATUS);
    EXPECT_TRUE(dialogs_.calls().empty());
}

// Closing while a login is under way: the logout goes out, and the login's completion and its
// boxes never reach the destroyed window.
TEST_F(LoginFlowTest, ClosingDuringALoginLogsOutAndTheCompletionNeverRuns) {
    script_good_service();
    service().reply("POST", "/users/api/login/",
                    ScriptedReply::json(R"({"status": "no"})").after(400ms));
    app_->email_entry->setText("0901");
    app_->pass_entry->setText("pw");
    app_->login_btn->click();
    app_->on_closing();
    destroy_app();
    std::this_thread::sleep_for(800ms);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(service().requests_to("/users/api/logout/").size(), 1u);
    EXPECT_TRUE(dialogs_.calls().empty());
    make_app();  // for TearDown
}

}  // namespace
}  // namespace snip::test
