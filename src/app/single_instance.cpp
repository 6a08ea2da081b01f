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

}  // namespace snip::app
