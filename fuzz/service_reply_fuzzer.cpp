// The service's replies: one body read by every call that reads a reply (session check, login,
// logout, device check, quota, upload, conversion start and poll, Word export). Each reading must
// come back with a plain value, and every text it makes for the user or the log stays short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/account.h"
#include "service/conversion.h"
#include "service/reply.h"
#include "service/upload.h"
#include "service/word_export.h"

using namespace snip::service;

namespace {

// An excerpt, a short prefix and a label: what a bounded description can hold at most.
constexpr std::size_t MAX_DESCRIPTION_BYTES = EXCERPT_BYTES + 512;

void expect_short(const std::string& text) {
    if (text.size() > MAX_DESCRIPTION_BYTES)
        std::abort();
}

// Unreserved characters and percent escapes only, and not a dot segment.
bool is_one_segment(const std::string& segment) {
    if (segment.empty() || segment == "." || segment == "..")
        return false;
    for (const char c : segment) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~' || c == '%';
        if (!unreserved)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HttpResponse response;
    response.status = 200;
    response.headers = {{"Content-Type", "application/json"}};
    response.body.assign(reinterpret_cast<const char*>(data), size);

    const JsonReply reply = decode_reply(response);
    expect_short(reply.error);
    if (reply.is_object() != reply.value.is_object())
        std::abort();
    for (const char* name : {"status", "message", "session_id", "text", "task_id", "file"}) {
        member_text(reply.value, name);
        status_is(reply.value, name);
    }
    expect_short(json_text(reply.value));
    expect_short(first_characters(response.body));

    const SessionCheck check = read_session_check(response);
    expect_short(check.text);
    expect_short(check.description);
    if (const auto refusal = read_login_reply(response))
        expect_short(refusal->text);
    if (const auto refusal = read_logout_reply(response))
        expect_short(*refusal);
    expect_short(read_device_check(response).text);
    expect_short(read_quota_reply(response));

    const UploadReply upload = read_upload_reply(response);
    expect_short(upload.description);

    const ConversionStart start = read_conversion_start(response);
    expect_short(start.description);
    // The task id becomes one path segment of the poll URL and may never leave it.
    if (start.kind == ConversionStart::Kind::Pending && !is_one_segment(start.task_segment))
        std::abort();
    expect_short(read_conversion_poll(response).description);

    const ExportReply exported = read_export_reply(response);
    if (exported.ok || !exported.answered || exported.body != response.body)
        std::abort();
    return 0;
}
