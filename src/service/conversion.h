// Turning an upload into text: the conversion start, then polling until the text is ready.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/message_boxes.h"

namespace snip::service {

struct PollSettings {
    std::chrono::milliseconds interval{2000};  // wait after every poll without the text
    int limit = 300;                           // polls before giving up
};

using ConvertCallback = std::function<void(const std::optional<std::string>& text)>;

// Starts the conversion of the session's last upload (`session_id` is not sent: the cookies are
// the link) and polls until the text arrives; `callback` gets it. Returns true when it called
// back; every failure is shown in a box through `boxes` first. Runs on a worker.
bool convert_file(const std::string& session_id,
                  const ConvertCallback& callback,
                  MessageBoxes& boxes,
                  PollSettings poll = {});

}  // namespace snip::service
