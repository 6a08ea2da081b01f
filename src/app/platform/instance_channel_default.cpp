#include "app/single_instance.h"

namespace snip::app {

// Without Qt's network module (the Windows build leaves it out) there is no channel: every start
// runs on its own, and `--snip` snips in the program it starts.
bool hand_to_running_instance(const QString&, InstanceRequest, std::chrono::milliseconds) {
    return false;
}

bool listen_for_later_starts(QObject*, const QString&, std::function<void(InstanceRequest)>) {
    return false;
}

}  // namespace snip::app
