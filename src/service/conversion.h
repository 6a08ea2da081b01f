// Turning an upload into text: the conversion start, then polling until the text is ready.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/message_boxes.h"
#include "service/http_session.h"

namespace snip::service {

struct PollSettings {
    std::chrono::milliseconds interval{2000};  // wait after every poll without the text
    int limit = 300;                           // polls before giving up
    // How a wait between polls passes; empty: the thread sleeps. Tests bring their own clock.
    std::function<void(std::chrono::milliseconds)> wait = nullptr;
};

using ConvertCallback = std::function<void(const std::optional<std::string>& text)>;

// Starts the conversion of the session's last upload (`session_id` is not sent: the cookies are
// the link) and polls until the text arrives; `callback` gets it. Returns true when it called
// back; every failure is shown in a box through `boxes` first. Runs on a worker.
bool convert_file(const std::string& session_id,
                  const ConvertCallback& callback,
                  MessageBoxes& boxes,
                  PollSettings poll = {});

// The replies as convert_file reads them, apart from the exchanges.
struct ConversionStart {
    enum class Kind {
        Done,     // the text is ready at once: `text`
        Pending,  // poll the result at `task_segment`, one path segment already escaped
        Refused,  // the service said no: `description` is its reply, for the "Convert failed" box
        Unreadable,  // `description` says why the reply can't be used
    };
    Kind kind = Kind::Unreadable;
    std::optional<std::string> text;
    std::string task_segment;
    std::string description;
};
ConversionStart read_conversion_start(const HttpResponse& response);

struct ConversionPoll {
    enum class Kind {
        Ready,       // `text`
        NotYet,      // poll again
        Unreadable,  // `description` says why the reply can't be used
    };
    Kind kind = Kind::NotYet;
    std::optional<std::string> text;
    std::string description;
};
ConversionPoll read_conversion_poll(const HttpResponse& response);

}  // namespace snip::service
