/*
 * Sends pictures to the service in one request, unless the local cache already holds a text for
 * each of them. upload_file first checks that the login still holds, then prepares and
 * fingerprints the files, and returns the joined cached texts or performs the upload and
 * interprets the answer with read_upload_reply. Errors are shown in a message box right where they
 * occur, and the caller then gets a default outcome. The preparation step is shared between
 * threads through one mutex; the upload itself is not under it.
 */
#include "service/upload.h"

#include <filesystem>
#include <mutex>

#include "base/debug_log.h"
#include "local/pictures.h"
#include "local/result_cache.h"
#include "service/account.h"
#include "service/reply.h"
#include "service/session.h"

namespace snip::service {
namespace {

const char* const BLOCKED_TEXT = "Bạn đang đăng nhập trên thiết bị khác. Upload bị chặn.";

// Reads the path as UTF-8 and returns UTF-8, whatever narrow encoding the platform uses.
std::string base_name(const std::string& path) {
    return std::filesystem::u8path(path).filename().u8string();
}

// Preparing a large picture can take a few hundred MiB; two flows at once take turns for this
// step so the peak is never doubled.
std::mutex& preparation_turn() {
    static std::mutex turn;
    return turn;
}

// Logs and shows the error, then returns the empty outcome, so a caller can leave with a single
// return.
UploadOutcome failed(MessageBoxes& boxes, const std::string& description) {
    debug("Upload error:", description);
    boxes.error_box("Error uploading", description);
    return {};
}

}  // namespace

UploadReply read_upload_reply(const HttpResponse& response) {
    UploadReply read;
    const JsonReply reply = decode_reply(response);
    if (!reply.is_object()) {
        read.description = reply.error;
        return read;
    }
    // A readable object with any status but "success" is the service saying no, so the whole
    // reply, cut to the usual length, becomes the description.
    if (!status_is(reply.value, "success")) {
        read.kind = UploadReply::Kind::Refused;
        read.description = json_text(reply.value);
        return read;
    }
    // A null session_id counts as missing. contains has to come first, since operator[] on a const
    // value needs the key to exist.
    if (!reply.value.contains("session_id") || reply.value["session_id"].is_null()) {
        read.description = "upload reply without session_id: " + json_text(reply.value, 300);
        return read;
    }
    read.kind = UploadReply::Kind::Accepted;
    // member_text also takes a numeric id: 42 becomes "42".
    read.session_id = member_text(reply.value, "session_id");
    // The text is optional: if it is absent or not a string, read.text stays unset, the reply is
    // still accepted and upload_file caches nothing.
    const auto text = reply.value.find("text");
    if (text != reply.value.end() && text->is_string())
        read.text = text->get<std::string>();
    return read;
}

UploadOutcome upload_file(const std::string& file_path,
                          const UploadCallback& callback,
                          MessageBoxes& boxes,
                          const std::vector<std::string>& batch_paths) {
    // Comes before any file is touched, so a login lost to another device costs no preparation.
    const SessionCheck check = check_session();
    switch (check.outcome) {
        case SessionCheckOutcome::Held:
            break;
        case SessionCheckOutcome::Refused:
            boxes.error_box("Blocked", BLOCKED_TEXT);
            return {};
        case SessionCheckOutcome::Unreadable:
        case SessionCheckOutcome::Failed:
            return failed(boxes, check.description);
    }

    local::Cache cache = local::get_cache();
    const std::vector<std::string> files =
        batch_paths.empty() ? std::vector<std::string>{file_path} : batch_paths;

    std::vector<std::string> to_upload;
    std::vector<std::string> cached_texts;
    {
        // Held for the whole batch and released at the end of this block, so another flow can
        // prepare its pictures while this one waits for the network.
        std::lock_guard<std::mutex> turn(preparation_turn());
        for (const std::string& path : files) {
            debug("[UPLOAD DEBUG] Start processing " + path);
            local::resize_image(path, local::MAX_SIDE);
            debug("[UPLOAD DEBUG] Done resize " + path);
            local::estimate_tokens(path);
            // Taken after the resize call, as is the hash made after the upload, so both are
            // computed at the same stage. A file that cannot be hashed counts as not cached and is
            // uploaded.
            const std::optional<std::string> fingerprint = local::hash_image(path);
            const auto hit = fingerprint ? cache.find(*fingerprint) : cache.end();
            if (hit != cache.end()) {
                debug("[CACHE HIT] " + base_name(path));
                cached_texts.push_back(hit->second);
            } else {
                debug("[UPLOAD] " + base_name(path) + " (no cache)");
                to_upload.push_back(path);
            }
        }
    }

    // Every file is known: its text is the result, and the service is not asked at all.
    if (to_upload.empty()) {
        UploadOutcome outcome{UploadOutcome::Kind::CachedText, {}};
        // Joins the texts in the order of the files, with a line break between them but none at
        // the end: "a" and "b" give "a\nb".
        for (size_t i = 0; i < cached_texts.size(); ++i)
            outcome.value += (i ? "\n" : "") + cached_texts[i];
        return outcome;
    }

    HttpRequest request;
    request.method = "POST";
    request.url = endpoints().UPLOAD_URL;
    request.timeout = UPLOAD_TIMEOUT;
    request.sending = StallLimit{UPLOAD_STALL_WINDOW, UPLOAD_STALL_BYTES_PER_SECOND};
    // One entry per picture in the same request, so a single reply and a single session_id cover
    // them all.
    for (const std::string& path : to_upload)
        request.files.push_back({"pdf_file", base_name(path), "image/png", path});
    debug("Uploading " + std::to_string(to_upload.size()) + " image(s) ...");
    const HttpResult result = session().perform(std::move(request));
    if (!result.ok())
        return failed(boxes, result.error);
    const HttpResponse& response = *result.response;
    debug("Upload:", response.status, first_characters(response.body));

    const UploadReply reply = read_upload_reply(response);
    switch (reply.kind) {
        case UploadReply::Kind::Accepted:
            break;
        case UploadReply::Kind::Refused:
            // A refusal gets its own title, while transport errors and unreadable replies go
            // through failed.
            boxes.error_box("Upload failed", reply.description);
            return {};
        case UploadReply::Kind::Unreadable:
            return failed(boxes, reply.description);
    }
    const std::string& session_id = reply.session_id;

    // Runs on the calling thread as soon as the id is known, before the files are hashed again and
    // the cache is written.
    callback(session_id);

    if (reply.text) {
        for (const std::string& path : to_upload)
            if (const auto fingerprint = local::hash_image(path))
                cache[*fingerprint] = *reply.text;
        local::save_cache(cache);
    }
    return {UploadOutcome::Kind::Uploaded, session_id};
}

}  // namespace snip::service
