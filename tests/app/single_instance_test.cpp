// One instance per user and display: the instance's name and folder, the atomic claim, and the
// channel between a later start and the running one (a request taken, a stranger's bytes or
// silence ignored, another user refused, idle connections unable to starve it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QObject>
#include <QSysInfo>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "app/platform/instance_socket.h"
#include "app/single_instance.h"
#include "app_fixture.h"
#include "support/environment.h"

namespace snip::test {
namespace {

namespace fs = std::filesystem;
using app::InstanceChannel;
using app::InstanceRequest;
using Outcome = InstanceChannel::Outcome;

TEST(NormalisedDisplay, OneNamePerXServer) {
    const std::string here = QSysInfo::machineHostName().toStdString();
    const std::pair<std::string, std::string> cases[] = {
        {":1", ":1"},
        {":1.0", ":1"},
        {"unix:1", ":1"},
        {"unix:1.0", ":1"},
        {"localhost:1", ":1"},
        {"LocalHost:1.2", ":1"},
        {"tcp/localhost:1", ":1"},
        {"unix/unix:1", ":1"},
        {"127.0.0.1:1", ":1"},
        {"[::1]:1", ":1"},
        {":01", ":1"},
        {here + ":1", ":1"},
        {"build.example:1.0", "build.example:1"},
        {"build.example:2", "build.example:2"},
        {"/tmp/.X11-unix/X1", "/tmp/.X11-unix/X1"},
        {":", ":"},
        {":x.0", ":x.0"},
        {"", ""},
    };
    for (const auto& [display, normalised] : cases)
        EXPECT_EQ(app::normalised_display(QString::fromStdString(display)).toStdString(),
                  normalised)
            << display;
}

struct NameCase {
    std::vector<std::string> arguments;
    const char* display;
    const char* wayland;  // "" when unset
    const char* file;     // in the runtime folder
};

TEST(InstanceName, OnePerDisplayInTheRuntimeFolder) {
    const fs::path runtime = make_temporary_folder("snip_runtime_");
    const NameCase cases[] = {
        {{}, ":0", "", "snip_app-_0"},
        {{}, ":99.0", "", "snip_app-_99"},
        {{}, "unix:99.1", "", "snip_app-_99"},
        {{}, "localhost:10.0", "", "snip_app-_10"},
        {{}, "build.example:10.0", "", "snip_app-build.example_10"},
        {{"-display", "unix:7.0"}, ":0", "", "snip_app-_7"},
        {{"--snip", "--display", ":7"}, ":0", "", "snip_app-_7"},
        {{}, ":0", "wayland-1", "snip_app-wayland-1"},
        {{}, ":0", "/run/user/5/wayland-0", "snip_app-wayland-0"},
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
        EXPECT_EQ(app::instance_name(c.arguments).toStdString(), (runtime / c.file).string());
    }
    fs::remove_all(runtime);
}

// Root enters any folder: what is checked is the owner and the mode, which hold for root too.
TEST(InstanceFolder, OnlyAFolderOfTheUsersOwnThatNobodyElseMayEnter) {
    const fs::path root = make_temporary_folder("snip_folders_");
    const auto folder = [&](const char* name, mode_t mode) {
        const fs::path path = root / name;
        fs::create_directory(path);
        ::chmod(path.c_str(), mode);
        return path;
    };
    const fs::path own = folder("own", 0700);
    fs::create_directory_symlink(own, root / "link");
    std::ofstream(root / "file") << "";
    ::chmod((root / "file").c_str(), 0700);
    struct Case {
        fs::path path;
        bool trusted;
    };
    std::vector<Case> cases = {
        {own, true},
        {folder("group_reads", 0750), false},
        {folder("others_read", 0705), false},
        {folder("shared", 01777), false},
        {folder("group_writes", 0770), false},
        {root / "link", false},
        {root / "file", false},
        {root / "missing", false},
    };
    if (const passwd* nobody = getpwnam("nobody"); nobody && geteuid() == 0) {
        const fs::path theirs = folder("theirs", 0700);
        ASSERT_EQ(::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        cases.push_back({theirs, false});
    }
    for (const Case& c : cases)
        EXPECT_EQ(app::is_private_folder(QString::fromStdString(c.path.string())), c.trusted)
            << c.path.filename();

    // The runtime folder when it is private; else, or without one, a folder made in the cache.
    ScopedEnvironment environment;
    environment.set("XDG_CACHE_HOME", (root / "cache").string());
    const std::string fallback = (root / "cache" / "snip_app" / "run").string();
    environment.set("XDG_RUNTIME_DIR", own.string());
    EXPECT_EQ(app::instance_folder().toStdString(), own.string());
    environment.set("XDG_RUNTIME_DIR", (root / "shared").string());
    EXPECT_EQ(app::instance_folder().toStdString(), fallback);
    struct stat made {};
    ASSERT_EQ(::stat(fallback.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0700u);
    unset_environment_variable("XDG_RUNTIME_DIR");
    EXPECT_EQ(app::instance_folder().toStdString(), fallback);
    // A fallback that others may enter is not used.
    ::chmod(fallback.c_str(), 0755);
    EXPECT_EQ(app::instance_folder().toStdString(), "");
    fs::remove_all(root);
}

TEST(InstanceRequestLine, CommandLineAndWireAgree) {
    EXPECT_EQ(app::request_of({"--snip"}), InstanceRequest::QuickSnip);
    EXPECT_EQ(app::request_of({"-platform", "xcb", "--snip"}), InstanceRequest::QuickSnip);
    EXPECT_EQ(app::request_of({}), InstanceRequest::Show);
    EXPECT_EQ(app::request_of({"--snipe"}), InstanceRequest::Show);
    // The desktop's start at login; a snip asked for beside it is still a snip.
    EXPECT_EQ(app::request_of({"--background"}), InstanceRequest::Background);
    EXPECT_EQ(app::request_of({"--background", "--snip"}), InstanceRequest::QuickSnip);
    EXPECT_EQ(app::request_of({"--backgrounds"}), InstanceRequest::Show);
    const InstanceRequest all[] = {InstanceRequest::Show, InstanceRequest::QuickSnip,
                                   InstanceRequest::Background};
    for (const InstanceRequest request : all) {
        EXPECT_EQ(app::parse_request_line(app::request_line(request)), request);
        for (const InstanceRequest other : all)
            EXPECT_EQ(app::request_line(request) == app::request_line(other), request == other);
    }
    for (const char* other : {"", "snip", "SNIP\n", "snip\nshow\n", "show \n", "background"})
        EXPECT_FALSE(app::parse_request_line(other)) << other;
}

// A client of the socket that is not a start of the program.
class RawClient {
public:
    explicit RawClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything the other end sends until it closes; nothing when it is still open.
    std::optional<std::string> closed_with() {
        std::string got;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0)
                return got;
            if (n < 0)
                return errno == EAGAIN ? std::nullopt : std::optional<std::string>(got);
            got.append(buffer, size_t(n));
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

class InstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = make_temporary_folder("snip_instance_");
        name_ = QString::fromStdString((folder_ / "snip_app-test").string());
        socket_ = name_.toStdString() + ".sock";
    }
    void TearDown() override {
        first_.channel.reset();
        fs::remove_all(folder_);
    }

    void claim_first() {
        first_ = InstanceChannel::claim(name_, InstanceRequest::Show);
        ASSERT_EQ(first_.outcome, Outcome::First);
        ASSERT_TRUE(first_.channel);
    }
    void serve() {
        first_.channel->serve(owner_.get(), [this](InstanceRequest r) { heard_.push_back(r); });
    }

    // A later start, on a thread of its own, while this (UI) thread answers.
    Outcome later_start(InstanceRequest request,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto claimed = std::async(std::launch::async, [this, request, limit] {
            InstanceChannel::Claim claim = InstanceChannel::claim(name_, request, limit);
            return claim.outcome;
        });
        pump_until(
            [&] { return claimed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            limit + std::chrono::seconds(10));
        return claimed.get();
    }

    fs::path folder_;
    QString name_;
    std::string socket_;
    std::unique_ptr<QObject> owner_ = std::make_unique<QObject>();
    InstanceChannel::Claim first_{Outcome::Alone, nullptr};
    std::vector<InstanceRequest> heard_;
};

TEST_F(InstanceChannelTest, LaterStartsHandTheirRequestsToTheFirstInOrder) {
    ASSERT_NO_FATAL_FAILURE(claim_first());
    // Taken before the window is there to hear it: kept for it.
    EXPECT_EQ(later_start(InstanceRequest::QuickSnip), Outcome::HandedOver);
    serve();
    EXPECT_EQ(later_start(InstanceRequest::Show), Outcome::HandedOver);
    pump_until([&] { return heard_.size() == 2; });
    EXPECT_EQ(heard_,
              (std::vector<InstanceRequest>{InstanceRequest::QuickSnip, InstanceRequest::Show}));
    // The socket is the user's alone.
    const auto perms = fs::status(socket_).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    // The running one ends: the next start is the instance.
    first_.channel.reset();
    EXPECT_FALSE(fs::exists(socket_));
    ASSERT_NO_FATAL_FAILURE(claim_first());
}

// Whoever finds the claim taken never becomes a second instance, even when nobody answers.
TEST_F(InstanceChannelTest, AClaimTakenIsNeverClaimedTwice) {
    ASSERT_NO_FATAL_FAILURE(claim_first());
    const auto silent =
        InstanceChannel::claim(name_, InstanceRequest::Show, std::chrono::milliseconds(200));
    EXPECT_EQ(silent.outcome, Outcome::NotAnswered) << "this thread's loop did not answer";
    EXPECT_FALSE(silent.channel);
    EXPECT_TRUE(fs::exists(socket_)) << "the running one's socket was removed";

    // Eight starts at the same moment, none of them answered: one claims.
    first_.channel.reset();
    constexpr int STARTS = 8;
    std::mutex mutex;
    std::condition_variable all_claimed;
    int claimed = 0;
    std::vector<std::future<Outcome>> starts;
    for (int i = 0; i < STARTS; ++i)
        starts.push_back(std::async(std::launch::async, [&] {
            InstanceChannel::Claim claim = InstanceChannel::claim(name_, InstanceRequest::Show,
                                                                  std::chrono::milliseconds(200));
            // Held until every start has tried: an instance that ended would free the claim.
            std::unique_lock<std::mutex> lock(mutex);
            ++claimed;
            all_claimed.notify_all();
            all_claimed.wait(lock, [&] { return claimed == STARTS; });
            return claim.outcome;
        }));
    int first = 0;
    for (auto& start : starts) {
        const Outcome outcome = start.get();
        first += outcome == Outcome::First;
        EXPECT_TRUE(outcome == Outcome::First || outcome == Outcome::NotAnswered);
    }
    EXPECT_EQ(first, 1);
}

TEST_F(InstanceChannelTest, ASocketLeftByAnInstanceThatEndedIsTakenOver) {
    std::ofstream(socket_) << "";
    ASSERT_NO_FATAL_FAILURE(claim_first());
    serve();
    EXPECT_EQ(later_start(InstanceRequest::Show), Outcome::HandedOver);
}

// Whatever else connects is answered with nothing and starts nothing, however much it sends,
// and one that says nothing is let go.
TEST_F(InstanceChannelTest, AStrangersBytesAndSilenceAreIgnored) {
    ASSERT_NO_FATAL_FAILURE(claim_first());
    serve();
    for (const std::string& bytes : {std::string("snap\n"), std::string(100000, 's'),
                                     std::string("snip"), std::string("\n"), std::string()}) {
        RawClient stranger(socket_);
        ASSERT_TRUE(stranger.connected());
        stranger.send(bytes);
        std::optional<std::string> answer;
        EXPECT_TRUE(pump_until([&] { return bool(answer = stranger.closed_with()); }))
            << "kept open: " << bytes.substr(0, 10);
        EXPECT_EQ(answer.value_or("?"), "") << bytes.substr(0, 10);
    }
    EXPECT_EQ(later_start(InstanceRequest::Show), Outcome::HandedOver);
    pump_until([&] { return !heard_.empty(); });
    EXPECT_EQ(heard_, std::vector<InstanceRequest>{InstanceRequest::Show});
}

// Hundreds of connections that send nothing, with few descriptors to spare: a later start still
// reaches the running one, and none of them is held for long.
TEST_F(InstanceChannelTest, IdleConnectionsCannotStarveTheChannel) {
    ASSERT_NO_FATAL_FAILURE(claim_first());
    serve();
    constexpr int IDLE = 300;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    const auto open_now = rlim_t(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
    // Room for the idle ones' own ends and a few more: not for the channel to hold them all.
    rlimit lowered = before;
    lowered.rlim_cur = std::min<rlim_t>(before.rlim_cur, open_now + IDLE + 40);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    std::vector<std::unique_ptr<RawClient>> idle;
    auto connected = std::async(std::launch::async, [&] {
        for (int i = 0; i < IDLE; ++i)
            idle.push_back(std::make_unique<RawClient>(socket_));
    });
    pump_until(
        [&] { return connected.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    connected.get();
    const Outcome later = later_start(InstanceRequest::QuickSnip);
    EXPECT_TRUE(pump_until([&] {
        return std::all_of(idle.begin(), idle.end(),
                           [](const auto& client) { return bool(client->closed_with()); });
    })) << "idle connections are held";
    idle.clear();
    setrlimit(RLIMIT_NOFILE, &before);

    EXPECT_EQ(later, Outcome::HandedOver);
    pump_until([&] { return !heard_.empty(); });
    EXPECT_EQ(heard_, std::vector<InstanceRequest>{InstanceRequest::QuickSnip});
}

// Another user who can reach the socket is not answered. Needs root to be another user.
TEST_F(InstanceChannelTest, AnotherUserIsNotAnswered) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody";
    ASSERT_NO_FATAL_FAILURE(claim_first());
    serve();
    // Opened up, as a careless runtime folder would be: only the peer check is left.
    ::chmod(folder_.c_str(), 0711);
    ::chmod(socket_.c_str(), 0666);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // The child makes system calls only: it was forked from a process with threads.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(gid) != 0 || setuid(uid) != 0)
            _exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            _exit(11);
        // The running one may close before the line is written: no signal, and no answer either.
        if (::send(fd, "snip\n", 5, MSG_NOSIGNAL) != 5)
            _exit(0);
        char answer[3];
        _exit(::read(fd, answer, sizeof answer) > 0 ? 1 : 0);  // closed without a word: 0
    }
    int status = 0;
    if (!pump_until([&] { return waitpid(child, &status, WNOHANG) == child; })) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered; 1x: could not reach the socket";
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(heard_.empty());
}

}  // namespace
}  // namespace snip::test
