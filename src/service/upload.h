// Carrying a picture or PDF file to the service: preparation, the cache of recognised texts,
// and the upload that gives the service's `session_id`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/message_boxes.h"
#include "service/http_session.h"

namespace snip::service {

struct UploadOutcome {
    enum class Kind {
        Uploaded,    // the service took the files; `value` is the session_id already called back
        CachedText,  // every file was in the cache; `value` holds their texts; nothing was sent
        Failed,      // the call's own box has been shown and closed
    };
    Kind kind = Kind::Failed;
    std::string value;
};

using UploadCallback = std::function<void(const std::string& session_id)>;

// Checks the session, prepares each file in place (downscaled to at most 1500 px, fingerprinted)
// and uploads the files the cache doesn't know in one multipart request. `callback` gets the
// session_id before the reply's text goes into the cache. Every failure is shown in a box
// through `boxes` (which blocks until closed). Runs on a worker.
UploadOutcome upload_file(const std::string& file_path,
                          const UploadCallback& callback,
                          MessageBoxes& boxes,
                          const std::vector<std::string>& batch_paths = {});

// The upload's reply as upload_file reads it, apart from the exchange.
struct UploadReply {
    enum class Kind {
        Accepted,    // `session_id`, and the recognised `text` when the reply carried it
        Refused,     // the service said no: `description` is its reply, for the "Upload failed" box
        Unreadable,  // `description` says why the reply can't be used
    };
    Kind kind = Kind::Unreadable;
    std::string session_id;
    std::optional<std::string> text;
    std::string description;
};
UploadReply read_upload_reply(const HttpResponse& response);

}  // namespace snip::service
