// One main-mode process per user and display. A later start hands its wish (show the window,
// or a quick snip) to the running one over a local socket, private to the user, and ends.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace snip::app {

enum class InstanceRequest { Show, QuickSnip };

// What the command line of main mode asks for: a quick snip with --snip, else the window.
InstanceRequest request_of(const std::vector<std::string>& arguments);

// The request as it travels over the socket, and back; nothing for anything else.
std::string request_line(InstanceRequest request);
std::optional<InstanceRequest> parse_request_line(const std::string& line);

// Hands `request` to the instance listening on `socket_name`; true once that one has taken it.
bool hand_to_running_instance(const QString& socket_name,
                              InstanceRequest request,
                              std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

// Listens on `socket_name` for later starts, as long as `parent` lives; `on_request` runs on the
// calling (UI) thread. A socket left behind by an instance that has died is taken over. False
// when another instance listens there or the socket cannot be made.
bool listen_for_later_starts(QObject* parent,
                             const QString& socket_name,
                             std::function<void(InstanceRequest)> on_request);

}  // namespace snip::app
