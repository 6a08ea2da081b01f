#include "app/platform/instance_pipe_windows.h"
#include "app/platform/instance_socket.h"

namespace snip::app {

// One instance per user and logon session, whatever the arguments: Windows has one desktop per
// session.
QString instance_name(const std::vector<std::string>&) {
    return QString::fromStdWString(instance_pipe_stem());
}

}  // namespace snip::app
