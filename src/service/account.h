// The account exchanges with the service: login with its one-device check, the session check,
// logout, the post-login device check and the quota line.
#pragma once

#include <optional>
#include <string>

#include "base/message_boxes.h"
#include "service/http_session.h"

namespace snip::service {

enum class SessionCheckOutcome { Held, Refused, Unreadable, Failed };

struct SessionCheck {
    SessionCheckOutcome outcome = SessionCheckOutcome::Failed;
    std::string text;  // Unreadable: the body's text; Failed: the failure's description
    // Unreadable: why the body could not be decoded; Failed: the failure's description.
    std::string description;
};

// Does this device still hold the account's login? Never shows anything.
SessionCheck check_session();

// Logs in and checks that this device holds the login. Every failure is shown in a box
// through `boxes` (which block until closed); returns true only when logged in and held.
bool login(const std::string& email, const std::string& password, MessageBoxes& boxes);

// Tells the service to log out. Shows nothing; failures become debug lines.
void logout_request();

enum class DeviceCheckOutcome { NoObjection, Objection, Failed };

struct DeviceCheck {
    DeviceCheckOutcome outcome = DeviceCheckOutcome::Failed;
    std::string text;  // Objection: what to show; Failed: the failure's description
};

// The check right after a login: does the service object that the login is held elsewhere?
DeviceCheck post_login_device_check();

// The text of the quota line, failures included. Shows nothing.
std::string get_quota_info();

// How each call above reads the service's reply, apart from the exchange: plain functions of the
// response, so that every shape a reply can take is easy to try.

SessionCheck read_session_check(const HttpResponse& response);

// The box a refused login shows.
struct LoginRefusal {
    std::string title;
    std::string text;
};
// Nothing when the service took the login.
std::optional<LoginRefusal> read_login_reply(const HttpResponse& response);

// The debug line's text when the service refused the logout.
std::optional<std::string> read_logout_reply(const HttpResponse& response);

DeviceCheck read_device_check(const HttpResponse& response);

std::string read_quota_reply(const HttpResponse& response);

}  // namespace snip::service
