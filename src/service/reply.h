// Reading the service's JSON replies: an object with a text member `status`.
//
// Replies are untrusted. Decoding never throws, refuses nesting deeper than MAX_JSON_DEPTH and
// numbers it cannot hold, and every description it makes is a bounded excerpt, never a dump of
// whatever the service sent.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "service/http_session.h"

namespace snip::service {

inline constexpr int MAX_JSON_DEPTH = 64;
// How much of a reply a description or a debug line may quote.
inline constexpr std::size_t EXCERPT_BYTES = 2000;

struct JsonReply {
    enum class Kind { Object, NotObject, NotJson };
    Kind kind = Kind::NotJson;
    nlohmann::json value;
    std::string error;  // why the body is not a JSON object (a bounded description)

    bool is_object() const { return kind == Kind::Object; }
};

JsonReply decode_reply(const HttpResponse& response);

// True when `reply` has a text member `status` equal to `expected` (case-sensitive).
bool status_is(const nlohmann::json& reply, const char* expected);

// A member as the user should read it: a text as it is, a number in plain decimal, any other
// value as a bounded JSON excerpt, absent or null as an empty text.
std::string member_text(const nlohmann::json& reply, const char* name);

// Compact JSON text of any value, cut to `limit` bytes; never throws on invalid UTF-8.
std::string json_text(const nlohmann::json& value, std::size_t limit = EXCERPT_BYTES);

// At most `limit` bytes of `text`, cut on a UTF-8 character boundary, with "…" when cut.
std::string excerpt(std::string_view text, std::size_t limit = EXCERPT_BYTES);

// The first `count` characters of a body decoded as UTF-8 text, for the debug lines that quote
// a reply.
std::string first_characters(std::string_view text, std::size_t count = 200);

}  // namespace snip::service
