// The Word export request: the service makes a .docx of an upload.
#pragma once

#include <cstddef>
#include <string>

#include "service/http_session.h"

namespace snip::service {

inline constexpr std::size_t MAX_EXPORT_BYTES = std::size_t{256} << 20;
inline constexpr const char* DOCX_CONTENT_TYPE_PREFIX =
    "application/vnd.openxmlformats-officedocument";

struct ExportReply {
    bool ok = false;        // status 200 with a Word content type: `body` is the document
    bool answered = false;  // the service replied (status, content type and body are its)
    long status = 0;
    std::string content_type;
    std::string body;
    std::string error;  // without an answer: why not
};

// Posts the upload's session id as the one form field "session_id". Shows nothing. Runs on a
// worker.
ExportReply request_word_export(const std::string& session_id);

// The service's answer as request_word_export reads it, apart from the exchange.
ExportReply read_export_reply(HttpResponse response);

}  // namespace snip::service
