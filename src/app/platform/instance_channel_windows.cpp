// The channel between starts of the program on Windows: the mutex and the pipe of
// instance_pipe_windows.h, with requests taken on the pipe's thread and run on the UI thread.
#include <memory>
#include <utility>

#include "app/platform/instance_pipe_windows.h"
#include "app/single_instance.h"
#include "base/debug_log.h"

namespace snip::app {

namespace {

class WindowsChannel final : public InstanceChannel {
public:
    explicit WindowsChannel(std::unique_ptr<InstancePipe> pipe) : pipe_(std::move(pipe)) {
        pipe_->listen([this](const std::string& line) {
            const std::optional<InstanceRequest> request = parse_request_line(line);
            if (request)
                post_taken(*request);
            return request.has_value();
        });
    }

private:
    std::unique_ptr<InstancePipe> pipe_;  // joins its thread before the channel's queue goes
};

}  // namespace

InstanceChannel::Claim InstanceChannel::claim(const QString& name,
                                              InstanceRequest request,
                                              std::chrono::milliseconds limit) {
    InstancePipe::Claimed claimed = InstancePipe::Claimed::Failed;
    std::unique_ptr<InstancePipe> pipe = InstancePipe::claim(name.toStdWString(), &claimed);
    switch (claimed) {
        case InstancePipe::Claimed::First:
            return {Outcome::First,
                    std::unique_ptr<InstanceChannel>(new WindowsChannel(std::move(pipe)))};
        case InstancePipe::Claimed::Another:
            return {hand_over_line(name.toStdWString(), request_line(request), limit)
                        ? Outcome::HandedOver
                        : Outcome::NotAnswered,
                    nullptr};
        case InstancePipe::Claimed::Failed:
            break;
    }
    debug("Single instance: no channel for", name.toStdString());
    return {Outcome::Alone, nullptr};
}

}  // namespace snip::app
