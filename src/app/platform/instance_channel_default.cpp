#include "app/single_instance.h"

namespace snip::app {

// Where no channel is built, every start runs on its own, and `--snip` snips in the program it
// starts.
InstanceChannel::Claim InstanceChannel::claim(const QString&,
                                              InstanceRequest,
                                              std::chrono::milliseconds) {
    return {Outcome::Alone, nullptr};
}

}  // namespace snip::app
