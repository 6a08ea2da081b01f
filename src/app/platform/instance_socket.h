// Where the running main-mode instance listens for later starts of the program.
#pragma once

#include <QString>

namespace snip::app {

// One name per user and display (session on Windows); empty when there is no private place.
QString instance_socket_name();

}  // namespace snip::app
