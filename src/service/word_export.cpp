#include "service/word_export.h"

#include <curl/curl.h>

#include "service/session.h"

namespace snip::service {
namespace {

std::string form_value(const std::string& value) {
    char* escaped = curl_easy_escape(nullptr, value.c_str(), static_cast<int>(value.size()));
    std::string text = escaped ? escaped : "";
    curl_free(escaped);
    return text;
}

}  // namespace

ExportReply request_word_export(const std::string& session_id) {
    HttpRequest request;
    request.method = "POST";
    request.url = endpoints().EXPORT_URL;
    request.timeout = EXPORT_TIMEOUT;
    request.max_body = MAX_EXPORT_BYTES;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = "session_id=" + form_value(session_id);
    HttpResult result = session().perform(std::move(request));

    if (!result.ok()) {
        ExportReply reply;
        reply.error = result.error;
        return reply;
    }
    return read_export_reply(std::move(*result.response));
}

ExportReply read_export_reply(HttpResponse response) {
    ExportReply reply;
    reply.answered = true;
    reply.status = response.status;
    reply.content_type = response.header("Content-Type");
    reply.body = std::move(response.body);
    reply.ok = reply.status == 200 && reply.content_type.rfind(DOCX_CONTENT_TYPE_PREFIX, 0) == 0;
    return reply;
}

}  // namespace snip::service
