/*
 * Turns the command line into one request, and a request into a line of text and back. Requests
 * that reach the running process go through the event loop to taken(), which holds them until
 * serve() has set a handler and runs the handler from then on.
 */
#include "app/single_instance.h"

#include <algorithm>

namespace snip::app {

InstanceRequest request_of(const std::vector<std::string>& arguments) {
    const auto given = [&](const char* option) {
        return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
    };
    if (given("--snip"))
        return InstanceRequest::QuickSnip;
    if (given("--background"))
        return InstanceRequest::Background;
    return InstanceRequest::Show;
}

std::string request_line(InstanceRequest request) {
    switch (request) {
        case InstanceRequest::QuickSnip:
            return "snip\n";
        case InstanceRequest::Background:
            return "background\n";
        case InstanceRequest::Show:
            break;
    }
    return "show\n";
}

std::optional<InstanceRequest> parse_request_line(const std::string& line) {
    // Matching against request_line() keeps both directions in step. The match is exact, newline
    // included: "snip\n" gives QuickSnip, "snip" gives nothing.
    for (const InstanceRequest request :
         {InstanceRequest::Show, InstanceRequest::QuickSnip, InstanceRequest::Background})
        if (line == request_line(request))
            return request;
    return std::nullopt;
}

void InstanceChannel::serve(QObject* receiver, std::function<void(InstanceRequest)> on_request) {
    receiver_ = receiver;
    on_request_ = std::move(on_request);
    // Held requests are queued again, so the handler never runs inside serve() itself.
    const std::vector<InstanceRequest> held = std::move(held_);
    held_.clear();
    for (const InstanceRequest request : held)
        post_taken(request);
}

void InstanceChannel::taken(InstanceRequest request) {
    if (!on_request_) {
        if (held_.size() < 8)  // starts that came before the window: a few are plenty
            held_.push_back(request);
        return;
    }
    // The QPointer turns null when the receiver is destroyed; later requests are then dropped.
    if (receiver_)
        on_request_(request);
}

void InstanceChannel::post_taken(InstanceRequest request) {
    QMetaObject::invokeMethod(
        &context_, [this, request] { taken(request); }, Qt::QueuedConnection);
}

}  // namespace snip::app
