// One instance per user and display: the socket's name, and the channel between a later start and
// the running one (a request taken, a stranger's bytes ignored, a dead instance's socket taken
// over, a live one's left alone).
#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QObject>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "app/platform/instance_socket.h"
#include "app/single_instance.h"
#include "app_fixture.h"
#include "support/environment.h"

namespace snip::test {
namespace {

namespace fs = std::filesystem;
using app::InstanceRequest;

struct NameCase {
    const char* display;
    const char* wayland;  // "" when unset
    const char* file;     // in the runtime folder
};

TEST(InstanceSocketName, OnePerDisplayInTheRuntimeFolder) {
    const fs::path runtime = make_temporary_folder("snip_runtime_");
    const NameCase cases[] = {
        {":0", "", "snip_app-_0.sock"},
        {":99", "", "snip_app-_99.sock"},
        {"localhost:10.0", "", "snip_app-localhost_10.0.sock"},
        {":0", "wayland-1", "snip_app-wayland-1.sock"},
        {":0", "/run/user/5/wayland-0", "snip_app-wayland-0.sock"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(std::string(c.display) + " " + c.wayland);
        ScopedEnvironment environment;
        environment.set("XDG_RUNTIME_DIR", runtime.string());
        environment.set("DISPLAY", c.display);
        if (*c.wayland)
            environment.set("WAYLAND_DISPLAY", c.wayland);
        else
            unset_environment_variable("WAYLAND_DISPLAY");
        EXPECT_EQ(app::instance_socket_name().toStdString(), (runtime / c.file).string());
    }
    // No private folder, no instance handling: a shared one would let others in.
    ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", (runtime / "missing").string());
    EXPECT_TRUE(app::instance_socket_name().isEmpty());
    fs::remove_all(runtime);
}

TEST(InstanceRequestLine, CommandLineAndWireAgree) {
    EXPECT_EQ(app::request_of({"--snip"}), InstanceRequest::QuickSnip);
    EXPECT_EQ(app::request_of({"-platform", "xcb", "--snip"}), InstanceRequest::QuickSnip);
    EXPECT_EQ(app::request_of({}), InstanceRequest::Show);
    EXPECT_EQ(app::request_of({"--snipe"}), InstanceRequest::Show);
    for (const InstanceRequest request : {InstanceRequest::Show, InstanceRequest::QuickSnip})
        EXPECT_EQ(app::parse_request_line(app::request_line(request)), request);
    for (const char* other : {"", "snip", "SNIP\n", "snip\nshow\n", "show \n"})
        EXPECT_FALSE(app::parse_request_line(other)) << other;
}

class InstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = make_temporary_folder("snip_instance_");
        name_ = QString::fromStdString((folder_ / "snip_app-test.sock").string());
    }
    void TearDown() override {
        owner_.reset();
        fs::remove_all(folder_);
    }

    bool listen() {
        return app::listen_for_later_starts(owner_.get(), name_,
                                            [this](InstanceRequest r) { heard_.push_back(r); });
    }

    // A later start, on a thread of its own, while this (UI) thread answers.
    bool hand(InstanceRequest request) {
        auto handed = std::async(std::launch::async, [this, request] {
            return app::hand_to_running_instance(name_, request);
        });
        pump_until(
            [&] { return handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return handed.get();
    }

    fs::path folder_;
    QString name_;
    std::unique_ptr<QObject> owner_ = std::make_unique<QObject>();
    std::vector<InstanceRequest> heard_;
};

TEST_F(InstanceChannelTest, RequestsReachTheRunningOneInOrder) {
    EXPECT_FALSE(hand(InstanceRequest::QuickSnip)) << "nobody listens yet";
    ASSERT_TRUE(listen());
    EXPECT_TRUE(hand(InstanceRequest::QuickSnip));
    EXPECT_TRUE(hand(InstanceRequest::Show));
    pump_until([&] { return heard_.size() == 2; });
    EXPECT_EQ(heard_,
              (std::vector<InstanceRequest>{InstanceRequest::QuickSnip, InstanceRequest::Show}));
    // The socket is the user's alone.
    const auto perms = fs::status(name_.toStdString()).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    owner_.reset();  // the running one ends
    EXPECT_FALSE(hand(InstanceRequest::QuickSnip));
}

// Whatever else connects is answered with nothing and starts nothing, however much it sends.
TEST_F(InstanceChannelTest, AStrangersBytesAreIgnored) {
    ASSERT_TRUE(listen());
    for (const QByteArray& bytes :
         {QByteArray("snap\n"), QByteArray(100000, 's'), QByteArray("snip"), QByteArray("\n")}) {
        auto sent = std::async(std::launch::async, [this, bytes] {
            QLocalSocket socket;
            socket.connectToServer(name_);
            if (!socket.waitForConnected(5000))
                return QByteArray("not connected");
            socket.write(bytes);
            socket.waitForBytesWritten(5000);
            socket.waitForDisconnected(bytes.endsWith('\n') || bytes.size() > 64 ? 5000 : 300);
            return socket.readAll();
        });
        pump_until(
            [&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        EXPECT_EQ(sent.get(), QByteArray()) << bytes.left(10).toStdString();
    }
    EXPECT_TRUE(hand(InstanceRequest::Show));
    pump_until([&] { return !heard_.empty(); });
    EXPECT_EQ(heard_, std::vector<InstanceRequest>{InstanceRequest::Show});
}

TEST_F(InstanceChannelTest, ADeadInstancesSocketIsTakenOverALiveOnesIsNot) {
    std::ofstream(name_.toStdString()) << "";  // left behind: nobody listens on it
    ASSERT_TRUE(listen());
    EXPECT_TRUE(hand(InstanceRequest::Show));

    QObject second;
    EXPECT_FALSE(app::listen_for_later_starts(&second, name_, [](InstanceRequest) {}));
    EXPECT_TRUE(hand(InstanceRequest::QuickSnip)) << "the first one still listens";
}

}  // namespace
}  // namespace snip::test
