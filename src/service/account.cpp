/*
 * Carries out login, logout, the device check and the quota query against the account service.
 * Each exchange has two halves: one sends the request through session() and deals with a transport
 * failure, the other reads a response it is handed and sends nothing itself. Login chains two
 * exchanges: once the service accepts the password, check_session must also find the session held.
 * Failures are returned as values or text, except that login shows them in message boxes and
 * logout writes debug lines.
 */
#include "service/account.h"

#include "base/build_config.h"
#include "base/debug_log.h"
#include "service/reply.h"
#include "service/session.h"

namespace snip::service {
namespace {

const char* const LOGIN_PATH = "/users/api/login/";
const char* const LOGOUT_PATH = "/users/api/logout/";

const char* const HELD_ELSEWHERE_TEXT =
    "Bạn đang đăng nhập trên thiết bị khác,hãy đăng xuất thiết bị đó trước khi đăng nhập "
    "thiết bị này.\n Nếu vẫn báo lỗi này bạn cứ bấm đăng nhập vài lần là được";
const char* const DEVICE_OBJECTION_TEXT = "Bạn đang đăng nhập ở thiết bị khác";
const char* const QUOTA_FAILED_TEXT = "Lỗi khi lấy quota: ";

HttpResult get(const std::string& url, Seconds timeout) {
    HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    return session().perform(std::move(request));
}

HttpResult post(const std::string& url,
                Seconds timeout,
                Headers headers = {},
                std::string body = {}) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeout = timeout;
    request.headers = std::move(headers);
    request.body = std::move(body);
    return session().perform(std::move(request));
}

}  // namespace

// Only an object with status "ok" counts as held; an object with another status, or none, is a
// refusal. JSON of another type, such as a bare list, is a failure rather than a refusal, because
// it says nothing about the session.
SessionCheck read_session_check(const HttpResponse& response) {
    const JsonReply reply = decode_reply(response);
    switch (reply.kind) {
        case JsonReply::Kind::NotJson:
            // Carries the start of the body as well as the decoder's error, so that login can show
            // what came instead of JSON.
            return {SessionCheckOutcome::Unreadable, excerpt(response.body), reply.error};
        case JsonReply::Kind::NotObject:
            return {SessionCheckOutcome::Failed, reply.error, reply.error};
        case JsonReply::Kind::Object:
            break;
    }
    if (status_is(reply.value, "ok"))
        return {SessionCheckOutcome::Held, {}, {}};
    return {SessionCheckOutcome::Refused, {}, {}};
}

SessionCheck check_session() {
    const HttpResult result = get(endpoints().CHECK_SESSION_URL, CHECK_SESSION_TIMEOUT);
    if (!result.ok())
        return {SessionCheckOutcome::Failed, result.error, result.error};
    return read_session_check(*result.response);
}

// An empty optional means the login was accepted. The title tells the other cases apart: "Login
// error" for a reply that is not a JSON object, "Login failed" for one in which the service turns
// the login down.
std::optional<LoginRefusal> read_login_reply(const HttpResponse& response) {
    const JsonReply reply = decode_reply(response);
    if (!reply.is_object())
        return LoginRefusal{"Login error", reply.error};
    if (!status_is(reply.value, "ok"))
        return LoginRefusal{"Login failed", excerpt(member_text(reply.value, "message"))};
    return std::nullopt;
}

bool login(const std::string& email, const std::string& password, MessageBoxes& boxes) {
    nlohmann::ordered_json body;
    body["username"] = email;
    body["password"] = password;
    // The replace handler turns invalid UTF-8 in the name or password into U+FFFD; with the
    // default handler dump would throw.
    const HttpResult result =
        post(endpoints().url(LOGIN_PATH), LOGIN_TIMEOUT, {{"Content-Type", "application/json"}},
             body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!result.ok()) {
        boxes.error_box("Login error", result.error);
        return false;
    }
    if (const auto refusal = read_login_reply(*result.response)) {
        boxes.error_box(refusal->title, refusal->text);
        return false;
    }

    // An accepted password is not yet a login: the session check decides, and a refusal at this
    // point is shown as the account being in use on another device.
    const SessionCheck check = check_session();
    switch (check.outcome) {
        case SessionCheckOutcome::Held:
            return true;
        case SessionCheckOutcome::Refused:
            boxes.error_box("Login error", HELD_ELSEWHERE_TEXT);
            break;
        case SessionCheckOutcome::Unreadable:
            boxes.error_box("Login error", "Check session failed: " + check.text);
            break;
        case SessionCheckOutcome::Failed:
            boxes.error_box("Login error", check.text);
            break;
    }
    // Reached by each outcome but Held, after its message box.
    return false;
}

// Yields the whole reply as text when it is an object without status "ok". A reply that is not an
// object gives an empty optional, just as success does, so logout_request writes no line for it.
std::optional<std::string> read_logout_reply(const HttpResponse& response) {
    const JsonReply reply = decode_reply(response);
    if (reply.is_object() && !status_is(reply.value, "ok"))
        return json_text(reply.value);
    return std::nullopt;
}

void logout_request() {
    const HttpResult result = post(endpoints().url(LOGOUT_PATH), LOGOUT_TIMEOUT);
    if (!result.ok()) {
        debug("Logout error:", result.error);
        return;
    }
    if (const auto refusal = read_logout_reply(*result.response))
        debug("Logout failed:", *refusal);
}

// The reverse of the session check: only an explicit status "error" is an objection, and any other
// reply, even one that is not JSON, lets the login stand.
DeviceCheck read_device_check(const HttpResponse& response) {
    const JsonReply reply = decode_reply(response);
    if (reply.is_object() && status_is(reply.value, "error")) {
        // The member is looked for first because operator[] on a const JSON object must not be
        // given a missing key. A missing or null message falls back to the fixed text.
        const bool has_message =
            reply.value.contains("message") && !reply.value["message"].is_null();
        return {DeviceCheckOutcome::Objection,
                has_message ? excerpt(member_text(reply.value, "message")) : DEVICE_OBJECTION_TEXT};
    }
    return {DeviceCheckOutcome::NoObjection, {}};
}

DeviceCheck post_login_device_check() {
    const HttpResult result = get(endpoints().LOGIN_URL, DEVICE_CHECK_TIMEOUT);
    if (!result.ok())
        return {DeviceCheckOutcome::Failed, result.error};
    return read_device_check(*result.response);
}

// Returns text for display in each case; a transport failure is put into words behind the same
// prefix that read_quota_reply uses.
std::string get_quota_info() {
    const HttpResult result = get(endpoints().QUOTA_URL, QUOTA_TIMEOUT);
    if (!result.ok())
        return std::string(QUOTA_FAILED_TEXT) + result.error;
    return read_quota_reply(*result.response);
}

std::string read_quota_reply(const HttpResponse& response) {
    const std::string failed = QUOTA_FAILED_TEXT;
    const JsonReply reply = decode_reply(response);
    if (!reply.is_object())
        return failed + reply.error;
    const nlohmann::json& data = reply.value;
    if (!status_is(data, "ok"))
        return "Không lấy được quota người dùng.";

    // All three members are checked before any is read, so the const lookups below find their keys
    // and the error names the first one missing.
    for (const char* name : {"used_total", "max_total_pages", "remaining_total"})
        if (!data.contains(name))
            return failed + "missing member '" + name + "' in quota reply";
    // get<double> below throws on a value that is not a number, so a figure sent as the text "5"
    // is refused here.
    const nlohmann::json& remaining = data["remaining_total"];
    if (!remaining.is_number())
        return failed + "remaining_total is not a number: " + json_text(remaining, 200);

    // Each figure is a number from a sound service; a broken one must not flood the line.
    auto figure = [&](const char* name) { return excerpt(member_text(data, name), 200); };
    std::string text = "📊 Quota: " + figure("used_total") + "/" + figure("max_total_pages") +
                       " (Còn lại: " + figure("remaining_total") + ")";
    const double left = remaining.get<double>();
    // The tiers are tested from the lowest up, and the first match wins: 0 left is used up, 5 is
    // nearly used up, 6 to 20 asks for sparing use, and 21 adds no second line.
    if (left <= 0) {
        text += "\n🚫 Quota của bạn đã hết. Vui lòng liên hệ quản trị viên (Zalo: ";
        text += config::admin_contact;
        text += ").";
    } else if (left <= 5) {
        text += "\n⚠️ Quota của bạn sắp hết, vui lòng liên hệ quản trị viên.";
    } else if (left <= 20) {
        text += "\n⚠️ Còn ít quota, hãy sử dụng tiết kiệm.";
    }
    return text;
}

}  // namespace snip::service
