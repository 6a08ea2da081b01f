// One main-mode process per user and display. The first start claims the instance atomically
// and listens; a later start hands its wish (show the window, a quick snip, or nothing) to the
// running one over a channel private to the user, and ends.
#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace snip::app {

// Background: the desktop starting the program at the user's login; the window stays hidden
// where a tray shows that the program runs, and a running one has nothing to do.
enum class InstanceRequest { Show, QuickSnip, Background };

// What the command line of main mode asks for: a quick snip with --snip, else the tray alone
// with --background, else the window.
InstanceRequest request_of(const std::vector<std::string>& arguments);

// The request as it travels over the channel, and back; nothing for anything else.
std::string request_line(InstanceRequest request);
std::optional<InstanceRequest> parse_request_line(const std::string& line);

// The running instance's end of the channel: while it lives, this process is the instance.
class InstanceChannel {
public:
    enum class Outcome {
        First,        // this process is the instance; `channel` holds the claim
        HandedOver,   // the running one has taken the request: end with 0
        NotAnswered,  // another instance holds the claim but did not take the request
        Alone,        // no private place for a channel: run on its own
    };
    struct Claim {
        Outcome outcome;
        std::unique_ptr<InstanceChannel> channel;  // with First only
    };

    // Claims the instance named `name` (instance_name()), or hands `request` to the one holding
    // it, waiting up to `limit` for it to listen and answer.
    static Claim claim(const QString& name,
                       InstanceRequest request,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

    virtual ~InstanceChannel() = default;
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Later starts' requests run `on_request` on the UI thread from now on, while `receiver`
    // lives; those taken before this call come first.
    void serve(QObject* receiver, std::function<void(InstanceRequest)> on_request);

protected:
    InstanceChannel() = default;
    // From any thread, once a request has been answered: it reaches `on_request` from the UI
    // thread's event loop.
    void post_taken(InstanceRequest request);

private:
    void taken(InstanceRequest request);

    QObject context_;  // queued requests die with the channel
    QPointer<QObject> receiver_;
    std::function<void(InstanceRequest)> on_request_;
    std::vector<InstanceRequest> held_;
};

}  // namespace snip::app
