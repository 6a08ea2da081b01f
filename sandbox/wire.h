// What every route needs from HTTP: JSON replies (errors included), the session cookie, the
// fields of a URL-encoded form, and a log line that holds no secret.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

void reply_json(httplib::Response& res, int status, const nlohmann::json& body);
// {"status": "error", "message": message}
void reply_error(httplib::Response& res, int status, const std::string& message);

// The first value of that cookie in the request's Cookie headers, or empty.
std::string cookie_value(const httplib::Request& req, const std::string& name);

// The fields of an application/x-www-form-urlencoded body; nothing when it isn't well formed.
std::optional<std::multimap<std::string, std::string>> form_fields(const std::string& body);

// "POST /dokrav2/upload/ 200": identifiers in paths are masked, queries and bodies left out.
// Printable (see below), the method and the path each cut to a bound (and "…").
inline constexpr std::size_t MAX_LOGGED_METHOD = 24;
inline constexpr std::size_t MAX_LOGGED_PATH = 240;
std::string log_line(const httplib::Request& req, const httplib::Response& res);

// The text as one line of the log that says what the text holds and no more: control
// characters (a line end among them, which would start a forged line) as \xNN or \u{N}, and
// bytes that are no UTF-8 as \xNN; everything else, Vietnamese included, as it is.
std::string printable(std::string_view text);

}  // namespace sandbox
