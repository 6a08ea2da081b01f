#include "app/single_instance.h"

#include <algorithm>

namespace snip::app {

InstanceRequest request_of(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--snip") != arguments.end()
               ? InstanceRequest::QuickSnip
               : InstanceRequest::Show;
}

std::string request_line(InstanceRequest request) {
    return request == InstanceRequest::QuickSnip ? "snip\n" : "show\n";
}

std::optional<InstanceRequest> parse_request_line(const std::string& line) {
    if (line == "snip\n")
        return InstanceRequest::QuickSnip;
    if (line == "show\n")
        return InstanceRequest::Show;
    return std::nullopt;
}

void InstanceChannel::serve(QObject* receiver, std::function<void(InstanceRequest)> on_request) {
    receiver_ = receiver;
    on_request_ = std::move(on_request);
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
    if (receiver_)
        on_request_(request);
}

void InstanceChannel::post_taken(InstanceRequest request) {
    QMetaObject::invokeMethod(
        &context_, [this, request] { taken(request); }, Qt::QueuedConnection);
}

}  // namespace snip::app
