// The Word export request: the service makes a .docx of an upload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "service/http_session.h"

namespace snip::service {

inline constexpr std::size_t MAX_EXPORT_BYTES = std::size_t{256} << 20;
inline constexpr const char* DOCX_CONTENT_TYPE_PREFIX =
    "application/vnd.openxmlformats-officedocument";

struct ExportReply {
    bool ok = false;        // status 200 with a Word content type: the body is the document
    bool answered = false;  // the service replied (status, content type and body are its)
    long status = 0;
    std::string content_type;
    // The document when it was collected here; the beginning of any other reply (at most
    // EXCERPT_BYTES when the document went to a sink), enough to say what the service sent.
    std::string body;
    std::uint64_t body_bytes = 0;  // the whole body's length
    std::string error;             // without an answer: why not
};

// Where the document goes while it arrives. Empty, or why the bytes could not be kept (which
// ends the exchange: the reply then counts as not answered, with that text as its error).
using DocumentSink = std::function<std::string(std::string_view bytes)>;

// Posts the upload's session id as the one form field "session_id". The bytes of a Word
// document go to `sink` as they arrive and only there; the body of any other reply is not
// handed to it. Shows nothing. Runs on a worker.
ExportReply request_word_export(const std::string& session_id, const DocumentSink& sink);

// The same, with the document collected in `body` (up to MAX_EXPORT_BYTES in memory).
ExportReply request_word_export(const std::string& session_id);

// Whether a reply with this status and Content-Type is a Word document.
bool is_word_document(long status, const std::string& content_type);

// The service's answer as request_word_export reads it, apart from the exchange.
ExportReply read_export_reply(HttpResponse response);

}  // namespace snip::service
