/*
 * Turns a response body into a JSON object or a short description of why it is not one, and reads
 * members and excerpts from the result. decode_reply comes first; status_is and member_text accept
 * any JSON value and answer false or empty for one that is not an object. Descriptions pass
 * through excerpt, which json_text also uses to bound its output.
 */
#include "service/reply.h"

#include <exception>

#include "base/json_nesting.h"

namespace snip::service {
namespace {

std::string http_note(const HttpResponse& response) {
    return "(HTTP " + std::to_string(response.status) + ")";
}

}  // namespace

JsonReply decode_reply(const HttpResponse& response) {
    JsonReply reply;
    reply.kind = JsonReply::Kind::NotJson;
    // Looks at the raw text before anything is parsed, so a deeply nested body never becomes a
    // value that has to be walked recursively.
    if (json_nests_deeper_than(response.body, MAX_JSON_DEPTH)) {
        reply.error = "reply is not JSON we accept " + http_note(response) +
                      ": nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
        return reply;
    }
    try {
        reply.value = nlohmann::json::parse(response.body);
    } catch (const std::exception& e) {
        // Syntax errors, numbers out of range, invalid UTF-8: all mean the same to a caller.
        reply.value = nullptr;
        // The parser's message can quote part of the body, so it is cut as well.
        reply.error = "reply is not JSON " + http_note(response) + ": " + excerpt(e.what(), 300);
        return reply;
    }
    if (!reply.value.is_object()) {
        reply.kind = JsonReply::Kind::NotObject;
        reply.error = "reply is JSON but not an object " + http_note(response) + ": " +
                      reply.value.type_name() + " " + json_text(reply.value, 300);
        return reply;
    }
    reply.kind = JsonReply::Kind::Object;
    return reply;
}

bool status_is(const nlohmann::json& reply, const char* expected) {
    if (!reply.is_object())
        return false;
    const auto found = reply.find("status");
    return found != reply.end() && found->is_string() &&
           found->get_ref<const std::string&>() == expected;
}

std::string member_text(const nlohmann::json& reply, const char* name) {
    if (!reply.is_object())
        return {};
    const auto found = reply.find(name);
    if (found == reply.end() || found->is_null())
        return {};
    // A text is returned whole and without quotes. Other values go through json_text: 42 gives
    // "42", true gives "true".
    if (found->is_string())
        return found->get<std::string>();
    return json_text(*found);
}

// The replace handler puts U+FFFD in place of invalid UTF-8, where the default one would throw.
std::string json_text(const nlohmann::json& value, std::size_t limit) {
    // Depth is bounded by the decoder, so the recursive dump cannot run out of stack.
    return excerpt(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), limit);
}

std::string excerpt(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return std::string(text);
    // With limit 2, "aé" (bytes 61 C3 A9) has a continuation byte at index 2, so the cut moves to
    // 1 and the result is "a…". The ellipsis comes on top of `limit`.
    std::size_t cut = limit;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + "…";
}

// Counts a lead byte and the continuation bytes after it as one character, so the result can be
// longer than `count` bytes.
std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return std::string(text.substr(0, at));
}

}  // namespace snip::service
