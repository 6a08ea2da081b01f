// What every route needs from HTTP: JSON replies (errors included), the session cookie, the
// fields of a URL-encoded form, and a log line that holds no secret.
#pragma once

#include <httplib.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace sandbox {

void reply_json(httplib::Response& res, int status, const nlohmann::json& body);
// {"status": "error", "message": message}
void reply_error(httplib::Response& res, int status, const std::string& message);

// The first value of that cookie in the request's Cookie headers, or empty.
std::string cookie_value(const httplib::Request& req, const std::string& name);

// The fields of an application/x-www-form-urlencoded body; nothing when it isn't well formed.
std::optional<std::multimap<std::string, std::string>> form_fields(const std::string& body);

// "POST /dokrav2/upload/ 200": identifiers in paths are masked, queries and bodies left out.
std::string log_line(const httplib::Request& req, const httplib::Response& res);

}  // namespace sandbox
