// The channel between starts of the program on Unix: an exclusive lock on "<name>.lock" claims
// the instance for the life of the process, and the Unix socket "<name>.sock" beside it carries
// the later starts' requests. Both live in a folder only the user can enter.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <utility>

#include "app/single_instance.h"
#include "base/debug_log.h"

namespace snip::app {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t LONGEST_LINE = 64;  // whoever else connects is not heard past this
constexpr char ANSWER[] = "ok\n";
constexpr size_t ANSWER_SIZE = sizeof ANSWER - 1;
// A start sends its line at once; whoever does not is dropped, and only a few may wait at all,
// so that idle connections can't take the process's descriptors.
constexpr auto LINE_LIMIT = std::chrono::seconds(2);
constexpr size_t MOST_WAITING = 8;
// Out of descriptors, the listener pauses instead of spinning on a connection it can't take.
constexpr auto ACCEPT_PAUSE = std::chrono::milliseconds(250);

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
    }

private:
    int fd_;
};

bool address_of(const QString& path, sockaddr_un* address) {
    const QByteArray encoded = QFile::encodeName(path);
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (size_t(encoded.size()) >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, encoded.constData(), size_t(encoded.size()));
    return true;
}

// Only the user's own processes are heard, and only the user's own instance is told anything.
bool same_user(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

// Waits until `socket` is ready for `events`, at most until `deadline`.
bool ready(int socket, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd wanted{socket, events, 0};
        const int result = poll(&wanted, 1, int(left.count()));
        if (result > 0)
            return true;
        if (result < 0 && errno != EINTR)
            return false;
    }
}

// The instance holding the claim may not listen yet: it is connected to until `deadline`.
Descriptor connect_to(const sockaddr_un& address, Clock::time_point deadline) {
    for (;;) {
        Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!socket)
            return Descriptor();
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            0)
            return socket;
        const bool later = errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN;
        if (!later || Clock::now() >= deadline)
            return Descriptor();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// One try: true once the running one has answered.
bool handed(const Descriptor& socket, InstanceRequest request, Clock::time_point deadline) {
    if (!same_user(socket.get()))
        return false;
    const std::string line = request_line(request);
    if (::send(socket.get(), line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
        return false;
    // The answer says that the running one has read the request, not merely that it listens.
    std::string answer;
    char buffer[ANSWER_SIZE];
    while (answer.size() < ANSWER_SIZE && ready(socket.get(), POLLIN, deadline)) {
        const ssize_t got = ::read(socket.get(), buffer, ANSWER_SIZE - answer.size());
        if (got <= 0 && !(got < 0 && (errno == EINTR || errno == EAGAIN)))
            break;
        if (got > 0)
            answer.append(buffer, size_t(got));
    }
    return answer == ANSWER;
}

// A connection let go unheard (the running one had many waiting) is tried again.
bool hand_over(const sockaddr_un& address,
               InstanceRequest request,
               std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        const Descriptor socket = connect_to(address, deadline);
        if (!socket)
            return false;
        if (handed(socket, request, deadline))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// One later start, heard until its line is complete, it goes, or its time is up.
class Connection final : public QObject {
public:
    using Done = std::function<void(Connection*, std::optional<InstanceRequest>)>;

    Connection(int fd, QObject* parent, Done done)
        : QObject(parent), fd_(fd), notifier_(fd, QSocketNotifier::Read), done_(std::move(done)) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { read(); });
        QTimer::singleShot(LINE_LIMIT, this, [this] { end(); });
    }

    void read() {
        if (!done_)
            return;
        char buffer[LONGEST_LINE];
        const ssize_t got = ::read(fd_.get(), buffer, LONGEST_LINE - line_.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (got > 0)
            line_.append(buffer, size_t(got));
        if (got > 0 && line_.back() != '\n' && line_.size() < LONGEST_LINE)
            return;
        const std::optional<InstanceRequest> request = parse_request_line(line_);
        if (request)
            ::send(fd_.get(), ANSWER, ANSWER_SIZE, MSG_NOSIGNAL | MSG_DONTWAIT);
        end(request);
    }

    void end(std::optional<InstanceRequest> request = std::nullopt) {
        if (!done_)
            return;
        notifier_.setEnabled(false);
        // Given back now, not at the deletion: a crowd of idle connections that come and go must
        // not hold the process's descriptors until the event loop deletes them.
        fd_.close();
        const Done done = std::move(done_);
        done_ = nullptr;
        deleteLater();
        done(this, request);
    }

private:
    Descriptor fd_;
    QSocketNotifier notifier_;
    std::string line_;
    Done done_;
};

class UnixChannel final : public InstanceChannel {
public:
    UnixChannel(Descriptor lock, QString socket_path, Descriptor listener)
        : lock_(std::move(lock)),
          socket_path_(std::move(socket_path)),
          listener_(std::move(listener)) {
        if (!listener_)
            return;
        notifier_ = std::make_unique<QSocketNotifier>(listener_.get(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, &connections_,
                         [this] { accept_waiting(); });
    }

    ~UnixChannel() override {
        // The lock is still held: the socket file is this instance's to remove.
        ::unlink(QFile::encodeName(socket_path_).constData());
    }

private:
    void accept_waiting() {
        for (;;) {
            const int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    pause_accepting();
                return;
            }
            if (!same_user(fd)) {
                ::close(fd);
                continue;
            }
            // The one that has waited longest has had its time to speak; a start sends its
            // line at once.
            if (waiting_.size() >= MOST_WAITING)
                waiting_.front()->end();
            auto* connection =
                new Connection(fd, &connections_, [this](Connection* ended, auto request) {
                    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ended));
                    // Run from the event loop, not from within this connection's reading.
                    if (request)
                        post_taken(*request);
                });
            waiting_.push_back(connection);
            connection->read();  // the line may be there already
        }
    }

    // Out of descriptors (or another passing failure): the connection stays queued and is
    // taken once one is free again; the socket keeps its name all along.
    void pause_accepting() {
        debug("Single instance: cannot take a connection:", std::strerror(errno));
        notifier_->setEnabled(false);
        QTimer::singleShot(ACCEPT_PAUSE, &connections_, [this] { notifier_->setEnabled(true); });
    }

    Descriptor lock_;
    QString socket_path_;
    Descriptor listener_;
    QObject connections_;  // first to go, with every connection and timer
    std::unique_ptr<QSocketNotifier> notifier_;
    std::deque<Connection*> waiting_;  // oldest first
};

}  // namespace

InstanceChannel::Claim InstanceChannel::claim(const QString& name,
                                              InstanceRequest request,
                                              std::chrono::milliseconds limit) {
    sockaddr_un address;
    const QString socket_path = name + QStringLiteral(".sock");
    if (name.isEmpty() || !address_of(socket_path, &address)) {
        debug("Single instance: no channel at", name.toStdString());
        return {Outcome::Alone, nullptr};
    }
    // Close-on-exec: a snip child must not keep the claim after this process has gone.
    Descriptor lock(::open(QFile::encodeName(name + QStringLiteral(".lock")).constData(),
                           O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) {
        debug("Single instance: cannot open the lock file:", std::strerror(errno));
        return {Outcome::Alone, nullptr};
    }
    if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            debug("Single instance: cannot lock:", std::strerror(errno));
            return {Outcome::Alone, nullptr};
        }
        return {hand_over(address, request, limit) ? Outcome::HandedOver : Outcome::NotAnswered,
                nullptr};
    }
    // Whatever socket is there was left by an instance that has ended: the lock was free.
    ::unlink(address.sun_path);
    Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, 0600) != 0 || ::listen(listener.get(), 64) != 0) {
        debug("Single instance: cannot listen on", socket_path.toStdString(), ":",
              std::strerror(errno));
        // Still the instance: later starts find the claim and say that nobody answered.
        return {Outcome::First, std::unique_ptr<InstanceChannel>(
                                    new UnixChannel(std::move(lock), socket_path, Descriptor()))};
    }
    return {Outcome::First, std::unique_ptr<InstanceChannel>(new UnixChannel(
                                std::move(lock), socket_path, std::move(listener)))};
}

}  // namespace snip::app
