/*
 * Runs one conversion over the shared session: a POST starts it, then GETs of a URL built from the
 * returned task segment repeat until a reply reports success or the poll limit is used up. The two
 * readers turn a reply into a kind with its data and touch no network; convert_file alone acts on
 * that kind, with the callback, a box or another round. A failed exchange is not retried, so one
 * failed poll ends the conversion.
 */
#include "service/conversion.h"

#include <curl/curl.h>

#include <thread>

#include "base/debug_log.h"
#include "service/reply.h"
#include "service/session.h"

namespace snip::service {
namespace {

// The result is false in every case, so convert_file can log, show the box and leave in one return
// statement.
bool failed(MessageBoxes& boxes, const std::string& description) {
    debug("Convert error:", description);
    boxes.error_box("Error converting", description);
    return false;
}

// A missing member and a null one both give nullopt, so convert_file can call back without a text
// although the service reported success.
std::optional<std::string> optional_member(const nlohmann::json& reply, const char* name) {
    const auto found = reply.find(name);
    if (found == reply.end() || found->is_null())
        return std::nullopt;
    return member_text(reply, name);
}

// The task id goes into the poll URL as one path segment. A text is used as it is, a number in
// plain decimal; characters that would change the path (a slash, "..", "?", "#") are escaped,
// so a reply can never steer the poll to another endpoint.
std::optional<std::string> task_segment(const nlohmann::json& task_id) {
    std::string text;
    // Unsigned integers pass the second test too; a fraction such as 1.5, a boolean or an object
    // gives no segment.
    if (task_id.is_string())
        text = task_id.get<std::string>();
    else if (task_id.is_number_integer())
        text = task_id.dump();
    else
        return std::nullopt;
    // Escaping leaves dots as they are, so "." and ".." have to be turned away here or they would
    // act as path steps in the poll URL.
    if (text.empty() || text == "." || text == "..")
        return std::nullopt;
    // For example "a/b?c" becomes "a%2Fb%3Fc", which stays one segment.
    char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    if (!escaped)
        return std::nullopt;
    std::string segment = escaped;
    curl_free(escaped);
    return segment;
}

HttpResult post_without_body(const std::string& url) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeout = CONVERT_TIMEOUT;
    return session().perform(std::move(request));
}

HttpResult get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.timeout = RESULT_TIMEOUT;
    return session().perform(std::move(request));
}

}  // namespace

ConversionStart read_conversion_start(const HttpResponse& response) {
    // The kind starts as Unreadable, so the early returns below that set only a description report
    // exactly that.
    ConversionStart read;
    const JsonReply start = decode_reply(response);
    if (!start.is_object()) {
        read.description = start.error;
        return read;
    }
    if (status_is(start.value, "success")) {
        read.kind = ConversionStart::Kind::Done;
        read.text = optional_member(start.value, "file");
        return read;
    }
    if (!status_is(start.value, "pending")) {
        read.kind = ConversionStart::Kind::Refused;
        read.description = json_text(start.value);
        return read;
    }
    const auto task_id = start.value.find("task_id");
    if (task_id == start.value.end() || task_id->is_null()) {
        read.description =
            "the conversion started without a task_id: " + json_text(start.value, 300);
        return read;
    }
    // The number 42 and the text "42" both give the segment 42.
    std::optional<std::string> segment = task_segment(*task_id);
    if (!segment) {
        read.description = "the conversion's task_id is not usable: " + json_text(*task_id, 300);
        return read;
    }
    read.kind = ConversionStart::Kind::Pending;
    read.task_segment = std::move(*segment);
    return read;
}

ConversionPoll read_conversion_poll(const HttpResponse& response) {
    ConversionPoll read;
    const JsonReply reply = decode_reply(response);
    // Only this kind stops the polling; an object without the success status keeps the initial
    // NotYet, so it costs one more round.
    if (reply.kind == JsonReply::Kind::NotObject) {
        read.kind = ConversionPoll::Kind::Unreadable;
        read.description = reply.error;
        return read;
    }
    // A body that is not JSON is an empty object: not ready yet.
    if (reply.is_object() && status_is(reply.value, "success")) {
        read.kind = ConversionPoll::Kind::Ready;
        read.text = optional_member(reply.value, "text");
    }
    return read;
}

bool convert_file(const std::string& /*session_id*/,
                  const ConvertCallback& callback,
                  MessageBoxes& boxes,
                  PollSettings poll) {
    const HttpResult started = post_without_body(endpoints().CONVERT_URL);
    if (!started.ok())
        return failed(boxes, started.error);
    debug("Convert start:", started.response->status, first_characters(started.response->body));
    const ConversionStart start = read_conversion_start(*started.response);
    switch (start.kind) {
        case ConversionStart::Kind::Done:
            callback(start.text);
            return true;
        case ConversionStart::Kind::Refused:
            boxes.error_box("Convert failed", start.description);
            return false;
        case ConversionStart::Kind::Unreadable:
            return failed(boxes, start.description);
        case ConversionStart::Kind::Pending:
            // Leaves the switch only; Pending is the one kind that goes on to the polling.
            break;
    }
    const std::string url = endpoints().result_url(start.task_segment);

    // The first poll goes out at once and a wait follows each NotYet, the last included: the
    // defaults add up to 300 x 2 s = 600 s of waiting, plus the exchanges themselves. A limit of 0
    // leads straight to the timeout box.
    for (int polls = 0; polls < poll.limit; ++polls) {
        const HttpResult result = get(url);
        if (!result.ok())
            return failed(boxes, result.error);
        debug("Poll:", result.response->status, first_characters(result.response->body));
        const ConversionPoll reply = read_conversion_poll(*result.response);
        switch (reply.kind) {
            case ConversionPoll::Kind::Ready:
                callback(reply.text);
                return true;
            case ConversionPoll::Kind::Unreadable:
                return failed(boxes, reply.description);
            case ConversionPoll::Kind::NotYet:
                break;
        }
        // Calling an empty std::function would throw, hence the test.
        if (poll.wait)
            poll.wait(poll.interval);
        else
            std::this_thread::sleep_for(poll.interval);
    }
    boxes.error_box("Timeout", "Convert task timeout");
    return false;
}

}  // namespace snip::service
