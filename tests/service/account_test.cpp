/*
 * Drives the account calls (login, session check, quota line, device check and logout) against the
 * fixture's scripted service. A test first scripts the reply for a method and path, then makes the
 * call, then looks at the result, at the requests the service recorded and at the message boxes
 * captured by RecordingBoxes. Replies range from good JSON through wrong shapes and HTML to a lost
 * connection, since each call turns these into its own outcome or text. Expected texts are
 * compared literally, so they must change together with the wording in the service code.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/build_config.h"
#include "base/debug_log.h"
#include "service/account.h"
#include "service_fixture.h"
#include "support/recording_boxes.h"

namespace snip::test {
namespace {

using namespace std::chrono_literals;
using service::DeviceCheckOutcome;
using service::SessionCheckOutcome;

using namespace paths;

// Expected when the login itself succeeds but the session check then answers in readable JSON
// without an ok status.
const std::string HELD_ELSEWHERE =
    "Bạn đang đăng nhập trên thiết bị khác,hãy đăng xuất thiết bị đó trước khi đăng nhập thiết "
    "bị này.\n Nếu vẫn báo lỗi này bạn cứ bấm đăng nhập vài lần là được";

// The body is valid JSON, so the failure a caller sees comes from the lost connection and not from
// the content.
ScriptedReply dropped() {
    ScriptedReply r = ScriptedReply::json("{}");
    r.drop = true;
    return r;
}

class AccountTest : public ServiceTest {};

TEST_F(AccountTest, LoginSendsJsonCredentialsAndCarriesTheCookieIntoTheSessionCheck) {
    service().reply("POST", LOGIN,
                    ScriptedReply::json(R"({"status": "ok"})").cookie("sessionid=abc; Path=/"));
    service().reply("GET", CHECK, ScriptedReply::json(R"({"status": "ok"})"));
    RecordingBoxes boxes;
    // The space inside the name and the quotes and accented letters in the password must arrive
    // unchanged, which shows that nothing is trimmed and that the body is properly escaped.
    EXPECT_TRUE(service::login("0901 234", "mật khẩu \"x\"", boxes));
    EXPECT_TRUE(boxes.calls().empty());

    const auto logins = service().requests_to(LOGIN);
    // An ASSERT, because the lines below index the first request and must not run on an empty
    // list.
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].header("content-type"), "application/json");
    // The ordered variant keeps the members as they were sent. The default json type sorts its
    // keys and would put "password" first, so the check on the first key would fail whatever was
    // sent.
    const auto body = nlohmann::ordered_json::parse(logins[0].body);
    ASSERT_EQ(body.size(), 2u);
    EXPECT_EQ(body.begin().key(), "username");
    EXPECT_EQ(body["username"], "0901 234");
    EXPECT_EQ(body["password"], "mật khẩu \"x\"");
    const auto checks = service().requests_to(CHECK);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].method, "GET");
    // The cookie set by the login reply has to come back here; at() throws if it is absent, which
    // also fails the test.
    EXPECT_EQ(checks[0].cookies.at("sessionid"), "abc");
}

struct LoginCase {
    const char* name;
    ScriptedReply login_reply;
    std::optional<ScriptedReply> check_reply;  // absent: no session check may be sent
    std::string title;
    std::string text;  // empty with `text_prefix`: only the prefix is checked
    // Off by default, so a case that gives no sixth value is compared with its exact text.
    bool text_prefix = false;
};

TEST_F(AccountTest, LoginFailuresEachShowOneBoxAndReturnFalse) {
    // In the first six cases the login fails by itself, so no check reply is given and none may be
    // requested. In the others the login succeeds and the check goes wrong. Status "OK" is a
    // refusal because only the lower-case word counts, and a refusal without a message shows an
    // empty box text.
    const std::vector<LoginCase> cases = {
        {"refused with message",
         ScriptedReply::json(R"({"status": "error", "message": "Sai mật khẩu"})", 401),
         std::nullopt, "Login failed", "Sai mật khẩu"},
        {"refused without message", ScriptedReply::json(R"({"status": "fail"})"), std::nullopt,
         "Login failed", ""},
        {"status in other case", ScriptedReply::json(R"({"status": "OK"})"), std::nullopt,
         "Login failed", ""},
        {"login reply is HTML", ScriptedReply::html("<html>502</html>", 502), std::nullopt,
         "Login error", "reply is not JSON", true},
        {"login reply is a list", ScriptedReply::json(R"(["ok"])"), std::nullopt, "Login error",
         "reply is JSON but not an object", true},
        {"login connection dropped", dropped(), std::nullopt, "Login error", "", true},
        {"check refused", ScriptedReply::json(R"({"status": "ok"})"),
         ScriptedReply::json(R"({"status": "expired"})"), "Login error", HELD_ELSEWHERE},
        {"check without status", ScriptedReply::json(R"({"status": "ok"})"),
         ScriptedReply::json(R"({})"), "Login error", HELD_ELSEWHERE},
        {"check unreadable", ScriptedReply::json(R"({"status": "ok"})"),
         ScriptedReply::html("<html><body>Bad gateway</body></html>", 502), "Login error",
         "Check session failed: <html><body>Bad gateway</body></html>"},
        {"check fails", ScriptedReply::json(R"({"status": "ok"})"), dropped(), "Login error", "",
         true},
        {"check gives a JSON number", ScriptedReply::json(R"({"status": "ok"})"),
         ScriptedReply::json("42"), "Login error", "reply is JSON but not an object", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called again for each case so that it starts from a fresh service; the request counts
        // below would otherwise include those of earlier cases.
        SetUp();
        service().reply("POST", LOGIN, c.login_reply);
        if (c.check_reply)
            service().reply("GET", CHECK, *c.check_reply);
        RecordingBoxes boxes;
        EXPECT_FALSE(service::login("u", "p", boxes));
        const auto calls = boxes.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, "error");
        EXPECT_EQ(calls[0].title, c.title);
        // Used where the rest of the text is a detail that may vary, such as a network error. An
        // empty prefix matches anything, so for dropped connections the check that the text is not
        // empty is the one that counts.
        if (c.text_prefix) {
            EXPECT_EQ(calls[0].text.rfind(c.text, 0), 0u) << calls[0].text;
            EXPECT_FALSE(calls[0].text.empty());
        } else {
            EXPECT_EQ(calls[0].text, c.text);
        }
        // Exactly one check after a successful login, none after a refused one.
        EXPECT_EQ(service().requests_to(CHECK).size(), c.check_reply ? 1u : 0u);
        // A failed session check must not log the user out either.
        EXPECT_TRUE(service().requests_to(LOGOUT).empty());
    }
}

// The status code and the body both count: an ok body sent with 403 is still Held. A body that is
// not JSON is a separate outcome and hands its text back, which login uses in its "Check session
// failed" box.
TEST_F(AccountTest, SessionCheckWithErrorStatusCodeButOkBodyIsHeld) {
    service().reply("GET", CHECK, ScriptedReply::json(R"({"status": "ok"})", 403));
    EXPECT_EQ(service::check_session().outcome, SessionCheckOutcome::Held);
    service().reply("GET", CHECK, ScriptedReply::html("<p>login</p>"));
    const auto unreadable = service::check_session();
    EXPECT_EQ(unreadable.outcome, SessionCheckOutcome::Unreadable);
    EXPECT_EQ(unreadable.text, "<p>login</p>");
}

TEST_F(AccountTest, LoginThatNeverAnswersEndsInABoxAfterTheTimeOut) {
    // The reply is held for 60 seconds, twice the bound checked below, so the call can end in time
    // only through its own time-out.
    service().reply("POST", LOGIN, ScriptedReply::json(R"({"status": "ok"})").after(60s));
    RecordingBoxes boxes;
    // A steady clock, so that a change of the system time during the wait cannot distort the
    // measurement.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(service::login("u", "p", boxes));
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].title, "Login error");
    EXPECT_NE(boxes.calls()[0].text.find("timed out"), std::string::npos) << boxes.calls()[0].text;
    EXPECT_LT(waited, 30s);  // bounded by the login time-out, not by the service
    service().reset();       // releases the held reply
}

struct QuotaCase {
    std::string body;
    std::string expected;
};

// The warnings follow the pages left, not the share used: none at 21, the first from 20 down to 6,
// the second from 5 down to 1, the last at 0 and below. The case with 1.5 of 10 used shows the
// difference: only 15 percent is gone, yet 8.5 left brings the first warning.
TEST_F(AccountTest, QuotaLineForEveryThresholdAndFailure) {
    // Taken from the build configuration, so the expected text follows whichever contact the build
    // uses.
    const std::string contact = config::admin_contact;
    const std::string few = "\n⚠️ Còn ít quota, hãy sử dụng tiết kiệm.";
    const std::string almost =
        "\n⚠️ Quota của bạn sắp hết, vui lòng liên hệ quản trị viên.";
    const std::string gone =
        "\n🚫 Quota của bạn đã hết. Vui lòng liên hệ quản trị viên (Zalo: " + contact + ").";
    // The three numbers are independent, so a case can send a negative remainder, which must be
    // shown as it is.
    auto reply = [](int used, int max, int left) {
        return R"({"status": "ok", "used_total": )" + std::to_string(used) +
               R"(, "max_total_pages": )" + std::to_string(max) + R"(, "remaining_total": )" +
               std::to_string(left) + "}";
    };
    const std::vector<QuotaCase> cases = {
        {reply(12, 100, 88), "📊 Quota: 12/100 (Còn lại: 88)"},
        {reply(79, 100, 21), "📊 Quota: 79/100 (Còn lại: 21)"},
        {reply(80, 100, 20), "📊 Quota: 80/100 (Còn lại: 20)" + few},
        {reply(94, 100, 6), "📊 Quota: 94/100 (Còn lại: 6)" + few},
        {reply(95, 100, 5), "📊 Quota: 95/100 (Còn lại: 5)" + almost},
        {reply(99, 100, 1), "📊 Quota: 99/100 (Còn lại: 1)" + almost},
        {reply(100, 100, 0), "📊 Quota: 100/100 (Còn lại: 0)" + gone},
        {reply(103, 100, -3), "📊 Quota: 103/100 (Còn lại: -3)" + gone},
        {R"({"status": "ok", "used_total": 1.5, "max_total_pages": 10, "remaining_total": 8.5})",
         "📊 Quota: 1.5/10 (Còn lại: 8.5)" + few},
        {R"({"status": "error", "used_total": 1, "max_total_pages": 10, "remaining_total": 9})",
         "Không lấy được quota người dùng."},
        {R"({"used_total": 1, "max_total_pages": 10, "remaining_total": 9})",
         "Không lấy được quota người dùng."},
    };
    for (const auto& c : cases) {
        service().reply("GET", QUOTA, ScriptedReply::json(c.body));
        EXPECT_EQ(service::get_quota_info(), c.expected) << c.body;
    }

    // These replies cannot be turned into a quota line: a number is missing or is text, the JSON
    // is not an object, or the body is not JSON. They give the error prefix with a detail, unlike
    // a reply whose status is absent or not ok, which gives the fixed sentence above.
    const std::vector<std::string> failures = {
        R"({"status": "ok", "used_total": 1, "remaining_total": 9})",
        R"({"status": "ok", "used_total": 1, "max_total_pages": 10, "remaining_total": "9"})",
        R"(["status", "ok"])",
        "<html>oops</html>",
    };
    for (const auto& body : failures) {
        service().reply("GET", QUOTA, ScriptedReply::json(body));
        const std::string line = service::get_quota_info();
        EXPECT_EQ(line.rfind("Lỗi khi lấy quota: ", 0), 0u) << body << " -> " << line;
        // Something must follow the prefix, so the user sees a reason and not just the label.
        EXPECT_GT(line.size(), std::string("Lỗi khi lấy quota: ").size());
    }
    service().reply("GET", QUOTA, dropped());
    EXPECT_EQ(service::get_quota_info().rfind("Lỗi khi lấy quota: ", 0), 0u);
}

struct DeviceCase {
    ScriptedReply reply;
    DeviceCheckOutcome outcome;
    std::string text;
};

// Only an object whose status is "error" raises an objection, with a standard sentence when it
// brings no message. Other answers, even a list or a login page in HTML, do not stand in the
// user's way.
TEST_F(AccountTest, PostLoginDeviceCheckOutcomes) {
    const std::vector<DeviceCase> cases = {
        {ScriptedReply::json(R"({"status": "error", "message": "Tài khoản đang dùng ở máy khác"})"),
         DeviceCheckOutcome::Objection, "Tài khoản đang dùng ở máy khác"},
        {ScriptedReply::json(R"({"status": "error"})"), DeviceCheckOutcome::Objection,
         "Bạn đang đăng nhập ở thiết bị khác"},
        {ScriptedReply::json(R"({"status": "ok"})"), DeviceCheckOutcome::NoObjection, ""},
        {ScriptedReply::json(R"({"message": "x"})"), DeviceCheckOutcome::NoObjection, ""},
        {ScriptedReply::json(R"(["error"])"), DeviceCheckOutcome::NoObjection, ""},
        {ScriptedReply::html("<html><form>login</form></html>"), DeviceCheckOutcome::NoObjection,
         ""},
    };
    for (const auto& c : cases) {
        service().reply("GET", DEVICE, c.reply);
        const auto check = service::post_login_device_check();
        EXPECT_EQ(check.outcome, c.outcome) << c.reply.body;
        EXPECT_EQ(check.text, c.text) << c.reply.body;
    }
    // A lost connection is kept apart from an unreadable answer: it is reported as Failed, with a
    // text that says why.
    service().reply("GET", DEVICE, dropped());
    const auto failed = service::post_login_device_check();
    EXPECT_EQ(failed.outcome, DeviceCheckOutcome::Failed);
    EXPECT_FALSE(failed.text.empty());
}

class LogoutTest : public AccountTest {
protected:
    // Runs one logout with diagnostics on and returns what it printed. Without a reply nothing is
    // scripted; with a base address the session is first pointed there. That session is not put
    // back, so a call with a base belongs at the end of a test.
    std::string logout_with(const std::optional<ScriptedReply>& reply,
                            const std::string& base = "") {
        // The process id in the name keeps test processes that run at the same time from sharing a
        // log.
        const auto log = std::filesystem::temp_directory_path() /
                         ("snip_logout_" + std::to_string(::getpid()) + ".log");
        std::filesystem::remove(log);
        snip::init_diagnostics(true, log.string());
        if (reply)
            service().reply("POST", LOGOUT, *reply);
        if (!base.empty())
            service::create_session(base, {});
        ::testing::internal::CaptureStdout();
        // The capture begins just before this call and ends just after it, so the returned text
        // holds the output of the logout and not that of setting up diagnostics or the session.
        service::logout_request();
        const std::string out = ::testing::internal::GetCapturedStdout();
        // Switched off again so that later tests do not print debug lines, and before the log file
        // is removed.
        snip::init_diagnostics(false);
        std::filesystem::remove(log);
        return out;
    }
};

TEST_F(LogoutTest, ShowsNothingAndWritesADebugLineOnlyWhenItFails) {
    EXPECT_EQ(logout_with(ScriptedReply::json(R"({"status": "ok"})")), "");
    EXPECT_EQ(logout_with(ScriptedReply::html("<html>bye</html>")), "");
    // The reply is printed from its parsed form, with keys in sorted order: "message" comes before
    // "status" although it was sent after it.
    EXPECT_EQ(logout_with(ScriptedReply::json(R"({"status": "no", "message": "x"})")),
              "Logout failed: {\"message\":\"x\",\"status\":\"no\"}\n");
    const auto posts = service().requests_to(LOGOUT);
    // All three logouts reached the service, including the two that printed nothing, so silence
    // does not mean that no request was made.
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].body, "");

    // No reply is scripted and the address is a local port where no service is expected to listen.
    // Only the prefix is compared, since the rest is the wording of the network error.
    const std::string unreachable = logout_with(std::nullopt, "https://127.0.0.1:1");
    EXPECT_EQ(unreachable.rfind("Logout error: ", 0), 0u) << unreachable;
}

}  // namespace
}  // namespace snip::test
