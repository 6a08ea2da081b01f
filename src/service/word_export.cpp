/*
 * Posts an upload's session id and sorts the reply while it streams in: a Word document goes chunk
 * by chunk to the caller's sink, and anything else is cut to a short excerpt. One test of status
 * and content type both routes the bytes and later sets the reply's `ok`, so the two agree. The
 * collecting overload is the streaming one with a string as its sink.
 */
#include "service/word_export.h"

#include <curl/curl.h>

#include <algorithm>

#include "service/reply.h"
#include "service/session.h"

namespace snip::service {
namespace {

std::string form_value(const std::string& value) {
    // Null when the escape fails, which leaves the field empty.
    char* escaped = curl_easy_escape(nullptr, value.c_str(), static_cast<int>(value.size()));
    std::string text = escaped ? escaped : "";
    curl_free(escaped);
    return text;
}

}  // namespace

bool is_word_document(long status, const std::string& content_type) {
    return status == 200 && content_type.rfind(DOCX_CONTENT_TYPE_PREFIX, 0) == 0;
}

ExportReply request_word_export(const std::string& session_id, const DocumentSink& sink) {
    HttpRequest request;
    request.method = "POST";
    request.url = endpoints().EXPORT_URL;
    request.timeout = EXPORT_TIMEOUT;
    request.max_body = MAX_EXPORT_BYTES;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = "session_id=" + form_value(session_id);

    // The reply's head is complete before its first byte arrives, so whether it is a document
    // is known by then; of anything else only the beginning is kept.
    std::optional<bool> document;
    std::string beginning;
    std::uint64_t length = 0;
    request.body_sink = [&](const HttpResponse& head, std::string_view bytes) -> std::string {
        if (!document)
            document = is_word_document(head.status, head.header("Content-Type"));
        length += bytes.size();
        if (*document)
            return sink(bytes);
        // The min keeps the unsigned subtraction from wrapping; once the excerpt is full the count
        // is 0 and nothing more is added.
        beginning.append(
            bytes.substr(0, EXCERPT_BYTES - std::min(EXCERPT_BYTES, beginning.size())));
        return {};
    };
    HttpResult result = session().perform(std::move(request));

    // Bytes the sink took before the failure stay with it, so its owner must discard them.
    if (!result.ok()) {
        ExportReply reply;
        reply.error = result.error;
        return reply;
    }
    result.response->body = std::move(beginning);
    ExportReply reply = read_export_reply(std::move(*result.response));
    // Replaces the count read_export_reply took from the excerpt, which is 0 for a document.
    reply.body_bytes = length;
    return reply;
}

ExportReply request_word_export(const std::string& session_id) {
    std::string document;
    ExportReply reply = request_word_export(session_id, [&](std::string_view bytes) {
        document.append(bytes);
        return std::string();
    });
    // Otherwise `body` keeps the excerpt.
    if (reply.ok)
        reply.body = std::move(document);
    return reply;
}

ExportReply read_export_reply(HttpResponse response) {
    ExportReply reply;
    reply.answered = true;
    reply.status = response.status;
    reply.content_type = response.header("Content-Type");
    reply.body_bytes = response.body.size();
    reply.body = std::move(response.body);
    reply.ok = is_word_document(reply.status, reply.content_type);
    return reply;
}

}  // namespace snip::service
