// Reading the service's JSON replies: an object with a text member `status`.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "service/http_session.h"

namespace snip::service {

struct JsonReply {
    enum class Kind { Object, NotObject, NotJson };
    Kind kind = Kind::NotJson;
    nlohmann::json value;
    std::string error;  // why the body is not a JSON object

    bool is_object() const { return kind == Kind::Object; }
};

JsonReply decode_reply(const HttpResponse& response);

// True when `reply` has a text member `status` equal to `expected` (case-sensitive).
bool status_is(const nlohmann::json& reply, const char* expected);

// A member as the user should read it: a text as it is, a number in plain decimal,
// absent or null as an empty text.
std::string member_text(const nlohmann::json& reply, const char* name);

// Compact JSON text of any value; never throws on invalid UTF-8.
std::string json_text(const nlohmann::json& value);

}  // namespace snip::service
