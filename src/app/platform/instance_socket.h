// Where the running main-mode instance is claimed and listens for later starts.
#pragma once

#include <QString>
#include <string>
#include <vector>

namespace snip::app {

// One name per user and display (session on Windows), from the program's arguments as given,
// before Qt takes its own out (`-display`); empty when there is no private place.
QString instance_name(const std::vector<std::string>& arguments);

// An X display name reduced to what tells X servers apart: the host (left out for this machine,
// whether reached by its socket or over TCP) and the display number, without the screen.
// ":1", ":1.0", "unix:1" and "localhost:1" give ":1".
QString normalised_display(const QString& display);

// Whether `folder` may hold the channel: a real folder (not a link), the user's, that nobody else
// may enter or write to.
bool is_private_folder(const QString& folder);

// The folder of the channel: $XDG_RUNTIME_DIR when private, else a folder of the user's own
// in the cache folder, made private; empty when neither is.
QString instance_folder();

}  // namespace snip::app
