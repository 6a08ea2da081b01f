#include "service/reply.h"

namespace snip::service {

JsonReply decode_reply(const HttpResponse& response) {
    JsonReply reply;
    try {
        reply.value = nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::parse_error& e) {
        reply.kind = JsonReply::Kind::NotJson;
        reply.error =
            "reply is not JSON (HTTP " + std::to_string(response.status) + "): " + e.what();
        return reply;
    }
    if (!reply.value.is_object()) {
        reply.kind = JsonReply::Kind::NotObject;
        reply.error = "reply is JSON but not an object (HTTP " + std::to_string(response.status) +
                      "): " + json_text(reply.value);
        return reply;
    }
    reply.kind = JsonReply::Kind::Object;
    return reply;
}

bool status_is(const nlohmann::json& reply, const char* expected) {
    const auto found = reply.find("status");
    return found != reply.end() && found->is_string() && found->get<std::string>() == expected;
}

std::string member_text(const nlohmann::json& reply, const char* name) {
    const auto found = reply.find(name);
    if (found == reply.end() || found->is_null())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    return json_text(*found);
}

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace snip::service
